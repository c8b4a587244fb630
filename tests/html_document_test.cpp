// The document the comment viewer hands to its browser.
#include "display/html_document.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/memory.h"

namespace {

const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const std::string kCharset =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

std::string Document(const char* text, bool utf8) {
  size_t size = 0;
  char* block = BuildHtmlDocument(text, utf8, &size);
  std::string document(block, size);
  EXPECT_EQ(block[size], 0) << "the block is terminated";
  FreeBlock(block);
  return document;
}

}  // namespace

TEST(HtmlDocument, WrapsTextsThatBringNoHtmlElement) {
  struct Case {
    const char* text;
    const char* document;
  } cases[] = {
      {"<b>Hi</b>", "<html><b>Hi</b></html>"},
      // An html element of the text's own, after spaces and in any case:
      // no second one around it, and its own closing tag ends the document.
      {"   <HTML><body>x</body></Html>", "<html><body>x</body></Html>"},
      {"<hTmL>x</b>", "<html>x</b>"},
      // Anywhere else the tag is the text's business and the text is wrapped,
      // leading spaces included.
      {"  x<html>y</b>", "<html>  x<html>y</b></html>"},
      {"\t<html>y</b>", "<html>\t<html>y</b></html>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Document(c.text, false), c.document) << c.text;
}

TEST(HtmlDocument, PlainTextIsConvertedWithItsWrapping) {
  // The style line goes first and the blank line becomes a break; a single
  // line end and the html tags are left to the browser.
  EXPECT_EQ(Document("one\r\ntwo\r\n\r\nthree  x", false),
            kStyle + "<html>one\r\ntwo<br>three &nbsp;x</html>");
  EXPECT_EQ(Document("<HTML>plain", false), kStyle + "<html>plain");
}

TEST(HtmlDocument, Utf8DocumentHasTheMarkTheHeaderAndUtf8Bytes) {
  // Code page 1252: e-acute is C3 A9, the euro sign (0x80) E2 82 AC.
  EXPECT_EQ(Document("caf\xE9 \x80</b>", true),
            "\xEF\xBB\xBF<html>" + kCharset + "caf\xC3\xA9 \xE2\x82\xAC</b></html>");
  // Plain text: the header is part of what the conversion walks over, and
  // comes out unchanged.
  EXPECT_EQ(Document("a\r\n\r\nb", true),
            "\xEF\xBB\xBF" + kStyle + "<html>" + kCharset + "a<br>b</html>");
}

TEST(HtmlDocument, Utf8EverywhereButTheFirst9xRelease) {
  struct Case {
    int ntMajor;
    uint32_t build;  // as the system reports it: version in the high word on 9x
    bool utf8;
  } cases[] = {
      {0, 0x040003B6, false},  // build 950
      {0, 0x040A07CD, false},  // build 1997
      {0, 0x040A07CE, true},   // build 1998
      {0, 0x040A08AE, true},   // build 2222
      {4, 1381, true},        {10, 19045, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DocumentUsesUtf8(c.ntMajor, c.build), c.utf8) << c.ntMajor << " " << c.build;
  }
}
