// tdr-window-bench ARCHIVE: the desktop window with the product's page, opened on ARCHIVE as
// `tandro-zip ARCHIVE` opens it, plus a script that watches the Extract view. It takes the time
// the page asks for the listing (its fetch of the streamed answer), then the moment the first
// row of the archive's root is in the document (usable) and the moment the whole answer is in
// (the page's mark that it rendered the whole answer's tree, the archive's summary shown, the
// reading counter gone), and puts them in the window's title with the page's own marks:
// "bench:<usable>:<whole>:<last byte>:<last tree taken>:<rendered>:<JSON.parse>:<filing>:<trees
// taken>" (ms from the request; the last three summed over the reading).
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/launch.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"

namespace {

constexpr const char* kWatch = R"js(
(() => {
  let t0 = 0, usable = 0;
  // The page's own timing marks (frontend/src/timing.js, the binding's reader).
  window.__tdrTiming = true;
  const fetchAsIs = window.fetch;
  window.fetch = function (url, ...rest) {
    if (!t0 && String(url).includes('/api/stream')) t0 = performance.now();
    return fetchAsIs.call(this, url, ...rest);
  };
  const rows = () => document.querySelectorAll('.entry-list .file-item').length;
  const reading = () => document.body && (document.body.textContent.includes('已读取') ||
                                          document.body.textContent.includes('正在读取'));
  const sum = (name) => performance.getEntriesByName(name).reduce((a, e) => a + e.duration, 0);
  const at = (name) => {
    const e = performance.getEntriesByName(name).at(-1);
    return e ? e.startTime + e.duration - t0 : -1;
  };
  const tick = () => {
    const now = performance.now();
    if (t0 && !usable && rows() > 0) usable = now - t0;
    // The whole tree: the page has rendered the tree of the whole answer (its mark), its summary
    // is shown and no counter is left; `now` is the first frame after that.
    if (usable && performance.getEntriesByName('tdr:listing-shown').length > 0 && !reading() &&
        document.body.textContent.includes('体积:')) {
      const figures = [usable, now - t0, at('tdr:last-byte'), at('tdr:tree-last'),
                       at('tdr:listing-shown'), sum('tdr:parse'), sum('tdr:file'),
                       sum('tdr:tree') + sum('tdr:tree-last')];
      const text = 'bench:' + figures.map((x) => Math.max(0, x).toFixed(0)).join(':');
      // The page names the window after the archive too: say it again until the run ends.
      setInterval(() => { document.title = text; }, 100);
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
})();
)js";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto cl = tdr::parseCommandLine(args);
  if (!cl || cl->help || args.empty()) {
    std::cerr << "usage: tdr-window-bench ARCHIVE\n";
    return 2;
  }
  // The product's page with the watching script in its index.html.
  static tdr::PageFiles page = tdr::embeddedPage();
  static std::string index;
  const tdr::PageFile* start = tdr::embeddedPage().find("/");
  for (auto& f : page.files) {
    if (!start || f.path != start->path) continue;
    index = tdr::injectScript(f.bytes(), kWatch);
    f.data = reinterpret_cast<const unsigned char*>(index.data());
    f.size = index.size();
  }
  if (index.empty()) {
    std::cerr << "tdr-window-bench: the page has no index.html\n";
    return 1;
  }
  std::unique_ptr<tdr::App> app;
  tdr::windowMain(page, [&] {
    app = tdr::App::NewApp();
    app->setLaunchFiles(std::move(cl->launch));
    return tdr::bindApp(*app);
  });
}
