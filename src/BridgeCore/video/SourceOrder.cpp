#include "video/SourceOrder.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <memory>
#include <string>

namespace bridge {

namespace {

/// The root locale's collator at secondary strength (case differences ignored), made once and cloned per sort:
/// a clone is cheap and needs no lock.
std::unique_ptr<icu::Collator> makeSourceCollator()
{
    // Never destroyed: a queue that detached at shutdown may still be sorting while the process exits.
    static icu::Collator const* const kPrototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            return static_cast<icu::Collator*>(nullptr);
        collator->setStrength(icu::Collator::SECONDARY);
        return collator.release();
    }();
    if (!kPrototype)
        return nullptr;
    return std::unique_ptr<icu::Collator>(kPrototype->clone());
}

} // namespace

void sortSources(std::vector<BridgeSource>& sources)
{
    auto const collator = makeSourceCollator();
    std::vector<std::string> keys;
    keys.reserve(sources.size());
    for (auto const& source : sources)
        keys.push_back(source.appName + " " + source.name);
    std::vector<std::size_t> order(sources.size());
    for (std::size_t index = 0; index < order.size(); ++index)
        order[index] = index;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
        auto const& a = sources[left];
        auto const& b = sources[right];
        if (a.kind != b.kind)
            return a.kind == "syphon";
        if (!collator)
            return keys[left] < keys[right];
        UErrorCode status = U_ZERO_ERROR;
        auto const result = collator->compareUTF8(icu::StringPiece(keys[left]), icu::StringPiece(keys[right]), status);
        return U_SUCCESS(status) && result == UCOL_LESS;
    });
    std::vector<BridgeSource> sorted;
    sorted.reserve(sources.size());
    for (auto const index : order)
        sorted.push_back(std::move(sources[index]));
    sources = std::move(sorted);
}

} // namespace bridge
