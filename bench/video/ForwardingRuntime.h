/*
 * Wraps one runtime behind the same interface, so a subclass can step into a single call and leave
 * the rest as they are. Calls reach the wrapped object directly and results come back unchanged.
 * Calls the wrapped runtime makes on itself do not pass through here.
 */
#pragma once

#include "SyphonRuntime.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bridge {

/// A runtime that passes every call to the one it wraps; a bench overrides what it watches.
class ForwardingRuntime : public SyphonRuntime {
public:
    // Takes over ownership. `inner` must not be null, since the methods dereference it without a
    // check.
    explicit ForwardingRuntime(std::unique_ptr<SyphonRuntime> inner)
        : m_inner(std::move(inner))
    {
    }

    bool isAvailable() const override { return m_inner->isAvailable(); }
    std::string frameworkPath() const override { return m_inner->frameworkPath(); }
    std::vector<SyphonSourceRecord> availableSources() override { return m_inner->availableSources(); }
    std::optional<SyphonSourceRecord> descriptionForSourceID(std::string const& id) override
    {
        return m_inner->descriptionForSourceID(id);
    }
    bool connectSourceID(std::string const& id) override { return m_inner->connectSourceID(id); }
    SyphonTexture latestTextureForSourceID(std::string const& id) override
    {
        return m_inner->latestTextureForSourceID(id);
    }
    void disconnectSourceID(std::string const& id) override { m_inner->disconnectSourceID(id); }
    void disconnectAll() override { m_inner->disconnectAll(); }
    void encodeFramesOnArrival(FrameEncoderFactory makeEncoder, FrameReadyHandler frameReady) override
    {
        // Both callables arrive by value and are used once, so they are moved on.
        m_inner->encodeFramesOnArrival(std::move(makeEncoder), std::move(frameReady));
    }
    void superviseSources(std::vector<std::string> const& watchedIDs) override
    {
        m_inner->superviseSources(watchedIDs);
    }

protected:
    // Lets an override reach the wrapped runtime without taking ownership; the reference is valid
    // as long as this object lives.
    SyphonRuntime& inner() { return *m_inner; }

private:
    std::unique_ptr<SyphonRuntime> m_inner;
};

} // namespace bridge
