// The pieces both shells share: adding the binding to the page, finding page files, reading
// dialog requests.
#include "shell/shell.h"

#include <gtest/gtest.h>

namespace tdr {
namespace {

// The script goes straight after the opening head tag, so the binding runs before the page's own
// scripts. Tag names match in either case and with attributes; with neither a head nor an html
// tag, the script goes in front of everything.
TEST(InjectScript, GoesFirstInTheHeadWhateverTheMarkup) {
  struct Case {
    const char* html;
    const char* expected;
  };
  const Case cases[] = {
      {"<html><head><script src=a.js></script></head></html>",
       "<html><head><script>B</script><script src=a.js></script></head></html>"},
      {"<HTML><HEAD lang=x><TITLE>t</TITLE></HEAD></HTML>",
       "<HTML><HEAD lang=x><script>B</script><TITLE>t</TITLE></HEAD></HTML>"},
      // <header> is not <head>; without a head the script goes after <html>.
      {"<html><body><header>h</header></body></html>",
       "<html><script>B</script><body><header>h</header></body></html>"},
      {"<p>bare</p>", "<script>B</script><p>bare</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(injectScript(c.html, "B"), c.expected) << c.html;
}

// A browser ends a script element at the first closing tag, even inside a string literal. The
// added backslash hides that tag from the HTML parser, and JavaScript still reads the same string.
TEST(InjectScript, AClosingTagInTheScriptCannotEndTheElement) {
  std::string out = injectScript("<head></head>", "var s = '</script><b>';");
  EXPECT_EQ(out, "<head><script>var s = '<\\/script><b>';</script></head>");
}

TEST(BindingScript, CarriesTheOperationsAndTheTransport) {
  BoundObject bound;
  bound.operations = {"TdrA", "TdrB"};
  bound.quickOperations = {"TdrB"};
  std::string s = bindingScript(bound, "http");
  EXPECT_NE(s.find("const OPERATIONS = [\"TdrA\",\"TdrB\"];"), std::string::npos);
  EXPECT_NE(s.find("const QUICK = new Set([\"TdrB\"]);"), std::string::npos);
  EXPECT_NE(s.find("const TRANSPORT = \"http\";"), std::string::npos);
  // A leftover marker of this form would mean that a part of the script was not filled in.
  EXPECT_EQ(s.find("/*TDR_"), std::string::npos);
}

TEST(PageFiles, FindsByPathIgnoringQueryAndFragment) {
  static const unsigned char index[] = "i";
  static const unsigned char js[] = "j";
  PageFiles page{{{"index.html", index, 1}, {"assets/index-1.js", js, 1}}};
  struct Case {
    const char* request;
    const unsigned char* found;
  };
  // An empty path and / both mean index.html, and a doubled leading slash counts as one. A
  // directory finds nothing, and dots are not resolved: /assets/../index.html misses although
  // index.html is there.
  const Case cases[] = {
      {"/", index},
      {"", index},
      {"/?token=abc", index},
      {"/index.html#top", index},
      {"/assets/index-1.js?v=2", js},
      {"//assets/index-1.js", js},
      {"/assets/", nullptr},
      {"/assets/../index.html", nullptr},
      {"/missing.css", nullptr},
  };
  for (const auto& c : cases) {
    const PageFile* f = page.find(c.request);
    // Compares addresses, not content, so a hit must be the very array given above.
    EXPECT_EQ(f ? f->data : nullptr, c.found) << c.request;
  }
}

TEST(DialogRequest, ReadsKindTitleNameAndFilters) {
  auto req = parseDialogRequest(json::parse(R"({
      "kind": "saveFile", "title": "保存为", "defaultName": "新建归档.7z",
      "filters": [{"name": "7z 归档", "pattern": "*.7z"},
                  {"name": "常见归档", "pattern": "*.zip; *.tar ,*.gz"},
                  {"name": "列表", "patterns": ["*.a", "*.b"]},
                  {"name": "空", "pattern": ""}, 5]})"));
  ASSERT_TRUE(req);
  EXPECT_EQ(req->kind, DialogRequest::Kind::SaveFile);
  EXPECT_EQ(req->title, "保存为");
  EXPECT_EQ(req->defaultName, "新建归档.7z");
  // Of five entries, the one with an empty pattern and the bare number 5 are dropped, leaving
  // three. A wrong count stops the test before the indexing below could run past the end.
  ASSERT_EQ(req->filters.size(), 3u) << "filters without a pattern are dropped";
  // A single pattern string is split at semicolons and commas, and the blanks around each part go.
  EXPECT_EQ(req->filters[1].patterns, (std::vector<std::string>{"*.zip", "*.tar", "*.gz"}));
  EXPECT_EQ(req->filters[2].patterns, (std::vector<std::string>{"*.a", "*.b"}));

  // The kind is required: an unknown, absent or non-string one gives no request, and neither does
  // a value that isn't an object.
  for (const char* bad : {R"({"kind":"format"})", R"({"title":"x"})", "[]", R"({"kind":5})"}) {
    EXPECT_FALSE(parseDialogRequest(json::parse(bad))) << bad;
  }
  auto bare = parseDialogRequest(json::parse(R"({"kind":"chooseFolder","title":7})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, "") << "a title of the wrong type is no title";
  EXPECT_EQ(bare->folder, "");

  // An open dialog has filters too, and any dialog a folder to start in.
  auto open = parseDialogRequest(json::parse(R"({
      "kind": "openFiles", "title": "选择归档文件", "folder": "/home/u/下载",
      "filters": [{"name": "归档文件", "patterns": ["*.7z", "*.zip"]}, {"name": "所有文件", "patterns": ["*"]}]})"));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, DialogRequest::Kind::OpenFiles);
  EXPECT_EQ(open->folder, "/home/u/下载");
  ASSERT_EQ(open->filters.size(), 2u);
  EXPECT_EQ(open->filters[0].patterns, (std::vector<std::string>{"*.7z", "*.zip"}));
  // A folder of the wrong type is dropped, as a wrong title is, and the request still stands.
  auto wrongFolder = parseDialogRequest(json::parse(R"({"kind":"chooseFolder","folder":3})"));
  ASSERT_TRUE(wrongFolder);
  EXPECT_EQ(wrongFolder->folder, "");
}

}  // namespace
}  // namespace tdr
