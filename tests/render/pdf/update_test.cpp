/*
 * Appends incremental updates to a small PDF built in memory and checks what was added. The
 * appended tail is searched for its exact cross-reference and trailer text, then the whole file
 * goes to qpdf, and in the first test also through the reader, to show that revised objects
 * replace the old ones. The last test covers input that append must refuse with an error.
 */
#include "render/pdf/pdf_fixtures.h"
#include "render/pdf/pdf_reader.h"
#include "render/pdf/update.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

using pdf_update::StreamRevision;

// The six streams must land on object numbers 4 to 9, so that each text names its own object: i =
// 3 gives "old 7", which a read of object 7 has to return. That holds while page_with_fonts(0)
// supplies three objects.
std::string fixture()
{
    auto objects = pdf_fixtures::page_with_fonts(0);
    for (int i = 0; i < 6; ++i)
        objects.push_back(pdf_fixtures::stream(fmt::format("old {}", i + 4)));
    return pdf_fixtures::build(objects);
}

// The size 10 covers object numbers 0 to 9 and has to agree with fixture().
pdf_update::Trailer trailer()
{
    return { 10, "1 0 R", "", "" };
}

TEST(PdfUpdate, AppendsRevisionsAfterTheFileWithABackPointer)
{
    auto const file = fixture();
    // The numbers are out of order, yet 5 and 6 must share the subsection "5 2" while 9 gets its
    // own, "9 1".
    StreamRevision const revisions[] = { { 9, 0, "new 9" }, { 5, 0, "new 5" }, { 6, 0, "new 6" } };
    auto const updated = pdf_update::append(file, { 10, "1 0 R", "", "[<00ff> <00ff>]" }, revisions);
    ASSERT_THAT(updated, IsOk());
    ASSERT_TRUE(updated->starts_with(file));

    auto const tail = updated->substr(file.size());
    // Runs of consecutive numbers share a subsection; the trailer points at the file's own table.
    EXPECT_NE(tail.find("xref\n5 2\n"), std::string::npos) << tail;
    EXPECT_NE(tail.find("\n9 1\n"), std::string::npos) << tail;
    // "startxref" has nine characters, so adding 10 also skips the line break and leaves the first
    // digit of the offset.
    auto const previous = file.substr(file.rfind("startxref") + 10);
    EXPECT_NE(tail.find(fmt::format("/ID [<00ff> <00ff>] /Prev {} >>", previous.substr(0, previous.find('\n')))),
        std::string::npos)
        << tail;

    auto const check = pdf_fixtures::qpdf_check(*updated);
    EXPECT_EQ(check.status, 0) << check.output;
    std::string error;
    auto pdf = pdf_reader::Document::open(*updated, error);
    ASSERT_TRUE(pdf) << error;
    auto read = [&](uint32_t number) { return pdf->stream_data({ number, 0 }, 1024, "Stream", error).value_or(error); };
    EXPECT_EQ(read(5), "new 5");
    EXPECT_EQ(read(6), "new 6");
    EXPECT_EQ(read(9), "new 9");
    // Object 7 has no revision, so this read has to follow /Prev back to the original table.
    EXPECT_EQ(read(7), "old 7");
}

TEST(PdfUpdate, WritesNewObjectsBesideStreamRevisions)
{
    auto const file = fixture();
    StreamRevision const revisions[] = { { 5, 0, "new 5" } };
    pdf_update::ObjectRevision const objects[] = { { 11, 0, "<< /Kind /New >>" }, { 6, 0, "(six)" } };
    auto const updated = pdf_update::append(file, trailer(), revisions, objects);
    ASSERT_THAT(updated, IsOk());
    auto const tail = updated->substr(file.size());
    // The size grows past the new object; 5 and 6 share a subsection.
    EXPECT_NE(tail.find("xref\n5 2\n"), std::string::npos) << tail;
    EXPECT_NE(tail.find("\n11 1\n"), std::string::npos) << tail;
    EXPECT_NE(tail.find("6 0 obj\n(six)\nendobj\n"), std::string::npos) << tail;
    // The highest number, 11, plus one gives 12, although the trailer passed in says 10.
    EXPECT_NE(tail.find("<< /Size 12 /Root 1 0 R"), std::string::npos) << tail;
    auto const check = pdf_fixtures::qpdf_check(*updated);
    EXPECT_EQ(check.status, 0) << check.output;

    // One object may not be written both as a stream and as another object.
    pdf_update::ObjectRevision const clash[] = { { 5, 0, "null" } };
    EXPECT_THAT(pdf_update::append(file, trailer(), revisions, clash), FailsWith("Object 5 is revised twice"));
}

TEST(PdfUpdate, RefusesWhatItCannotWriteSoundly)
{
    auto const file = fixture();
    struct Case {
        std::string_view name;
        std::string file;
        std::vector<StreamRevision> revisions;
        std::string_view error;
    };
    // The first three cases fail on the file's text, the last two on the revisions of a good file.
    // In the third, 999 lies far beyond the end of the short text.
    Case const cases[] = {
        { "no startxref", "%PDF-1.7\n1 0 obj\n<< >>\nendobj\n", { { 1, 0, "x" } },
            "The file has no cross-reference section to follow" },
        { "no offset", "%PDF-1.7\nstartxref\n%%EOF\n", { { 1, 0, "x" } },
            "The file's cross-reference offset is missing" },
        { "offset past the end", "%PDF-1.7\nstartxref\n999\n%%EOF\n", { { 1, 0, "x" } },
            "The file's cross-reference offset lies outside the file" },
        { "object 0", file, { { 0, 0, "x" } }, "Object 0 cannot be revised" },
        { "one object twice", file, { { 5, 0, "x" }, { 5, 0, "y" } }, "Object 5 is revised twice" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(pdf_update::append(c.file, trailer(), c.revisions), FailsWith(c.error));
    }
}

}
