// The shell tests' page. In the window it proves the whole path: once an event arrives (the
// start-up hook has stored the shell handle) it calls TdrSetConfig, which writes settings.json.
const out = document.getElementById('app');
const show = (text) => { out.textContent = text; };

if (window.tdr && location.protocol !== 'http:') {
  let seen = false;
  window.tdr.on('task:update', async () => {
    if (seen) return;
    seen = true;
    // The task that a window test wants running when it closes the window (none by default).
    await window.tdr.app.TestLongTask();
    const r = await window.tdr.app.TdrSetConfig({ theme: 'dark' });
    show('called: ' + JSON.stringify(r.config));
  });
  (async () => {
    // Events before the hook has run are dropped, so ask again until one arrives.
    while (!seen) {
      await window.tdr.app.TestStartTask(0);
      await new Promise((r) => setTimeout(r, 300));
    }
  })();
} else {
  show(window.tdr ? 'binding ready' : 'no binding');
}

// Files handed to the window (command line, a drop) are shown in the title, where the window
// tests read them: "launch:<view>:<archive or sources>:<missing>" and
// "dropped:<paths>:<rejected>", lists joined with "|".
if (window.tdr && location.protocol !== 'http:') {
  (async () => {
    const r = await window.tdr.app.TdrTakeLaunchFiles();
    if (r.view || r.missing.length) {
      const what = r.view === 'extract' ? r.archive : r.sources.join('|');
      document.title = 'launch:' + r.view + ':' + what + ':' + r.missing.join('|');
    }
    // An archive named "*stream*" is listed through the streamed answer: the title then says
    // how the answer came, "streamed:<pieces seen before the end>:<code>", or the failure.
    if (r.view === 'extract' && /stream/.test(r.archive)) {
      let pieces = 0;
      try {
        const res = await window.tdr.stream('TdrListArchiveView', [r.archive, '', ''], () => { pieces += 1; });
        document.title = 'streamed:' + (pieces > 0 ? 'pieces' : 'whole') + ':' + res.code;
      } catch (e) {
        document.title = 'stream failed:' + e.message;
      }
    }
  })();
  window.tdr.on('files:dropped', (e) => {
    document.title = 'dropped:' + e.paths.join('|') + ':' + e.rejected.join('|');
  });
}
