/*
 * Builds a small web folder on disk and checks how a requested path becomes a reply with status,
 * content type and body. The fixture lays out the tree before a test and deletes it afterwards,
 * and its web subfolder serves as the root. Path resolution and the choice of content type are
 * also checked on their own, without the fixture.
 */
#include "http/StaticFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

using namespace bridge;
namespace fs = std::filesystem;

namespace {

// A reply without a body reads as an empty string, so comparing with this cannot tell a missing
// body from an empty one.
std::string bodyText(Reply const& reply)
{
    return reply.body ? std::string(reply.body->begin(), reply.body->end()) : std::string();
}

class StaticFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's folders.
        m_root = fs::temp_directory_path()
            / ("bridge-web-" + std::to_string(::getpid()) + "-"
                + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_root / "web" / "assets");
        write("web/studio.html", "<html>studio</html>");
        write("web/assets/app.JS", "let a = 1;");
        write("web/assets/a b.png", "png");
        write("web/assets/model.stl", "solid");
        write("web/assets/model.obj", "v 0 0 0");
        write("web/assets/data.json", "{}");
        write("secret.txt", "secret");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The parent folder must exist already, because ofstream does not create it. The temporary
    // stream closes at the end of the statement, so the contents are written out before the next
    // step.
    void write(std::string const& relative, std::string const& contents)
    {
        std::ofstream(m_root / relative, std::ios::binary) << contents;
    }

    fs::path m_root;
};

} // namespace

TEST_F(StaticFilesTest, ServesFilesWithTheirTypes)
{
    struct Case {
        std::string_view path;
        std::string_view status;
        std::string_view type;
        std::string_view body;
    };
    // The two 404 bodies differ: paths containing two dots in a row, even inside a name such as
    // a..b.png, get the "not installed" text, while a folder or a missing file gets "Not found".
    // The NUL row passes its length, 13, because a view built from the bare literal would end at
    // "assets/x".
    Case const cases[] = {
        { "studio.html", "200 OK", "text/html; charset=utf-8", "<html>studio</html>" },
        { "assets/app.JS", "200 OK", "text/javascript; charset=utf-8", "let a = 1;" },
        { "assets/a b.png", "200 OK", "image/png", "png" },
        { "assets/model.stl", "200 OK", "model/stl", "solid" },
        { "assets/model.obj", "200 OK", "text/plain; charset=utf-8", "v 0 0 0" },
        { "assets/data.json", "200 OK", "application/octet-stream", "{}" },
        { "assets/", "404 Not Found", "text/plain; charset=utf-8", "Not found" },
        { "assets/missing.js", "404 Not Found", "text/plain; charset=utf-8", "Not found" },
        { "assets/../secret.txt", "404 Not Found", "text/plain; charset=utf-8", "Offline Studio is not installed" },
        { "assets/a..b.png", "404 Not Found", "text/plain; charset=utf-8", "Offline Studio is not installed" },
        { std::string_view("assets/x\0.png", 13), "404 Not Found", "text/plain; charset=utf-8", "Not found" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.path);
        auto const reply = studioFileReply(m_root / "web", row.path);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.contentType, row.type);
        EXPECT_EQ(bodyText(reply), row.body);
    }
}

TEST_F(StaticFilesTest, MissingWebRoot)
{
    // No root at all and a root that does not exist on disk give different texts.
    EXPECT_EQ(bodyText(studioFileReply(std::nullopt, "studio.html")), "Offline Studio is not installed");
    EXPECT_EQ(bodyText(studioFileReply(m_root / "absent", "studio.html")), "Not found");
}

TEST(StaticFiles, ResolvesInsideTheRootOnly)
{
    EXPECT_EQ(resolveStudioFile("/srv/web", "assets/./a.png"), fs::path("/srv/web/assets/a.png"));
    EXPECT_EQ(resolveStudioFile("/srv/web/", "assets/x/../a.png"), fs::path("/srv/web/assets/a.png"));
    // Joining an absolute path with fs::path would drop the root, so that form must be refused.
    // The last row resolves to /srv/web2/a, which begins with the text "/srv/web" yet lies outside
    // that folder, so comparing plain string prefixes would not be enough.
    EXPECT_EQ(resolveStudioFile("/srv/web", "assets/../../etc/passwd"), std::nullopt);
    EXPECT_EQ(resolveStudioFile("/srv/web", "/etc/passwd"), std::nullopt);
    EXPECT_EQ(resolveStudioFile("/srv/web", "../web2/a"), std::nullopt);
}

TEST(StaticFiles, ContentTypes)
{
    EXPECT_EQ(contentTypeForExtension("JPEG"), "image/jpeg");
    EXPECT_EQ(contentTypeForExtension("jpg"), "image/jpeg");
    EXPECT_EQ(contentTypeForExtension("svg"), "image/svg+xml");
    EXPECT_EQ(contentTypeForExtension("css"), "text/css; charset=utf-8");
    for (auto const other : { "htm", "json", "glb", "gltf", "mtl", "woff2", "" })
        EXPECT_EQ(contentTypeForExtension(other), "application/octet-stream");
}
