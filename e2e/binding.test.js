// window.tdr in Chromium, served by the web shell: calls, rejections, events and dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { startShell, stopShell, launchBrowser, testWeb, tempDir } from './shell.js';

let shell;
let browser;
let page;
let answersDir;

before(async () => {
  answersDir = tempDir('tdr-e2e-answers-');
  const answers = path.join(answersDir, 'answers.txt');
  writeFileSync(answers, '["/home/u/a.txt","/home/u/b.txt"]\n"/home/u/out"\n');
  shell = await startShell(testWeb, ['--dialog-answers', answers]);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto(shell.url);
});

after(async () => {
  if (browser) await browser.close();
  await stopShell(shell);
  if (answersDir) rmSync(answersDir, { recursive: true, force: true });
});

test('the binding exists before the page script and offers every operation', async () => {
  const seen = await page.evaluate(() => ({
    text: document.getElementById('app').textContent,
    names: Object.keys(window.tdr.app),
    functions: Object.values(window.tdr.app).every((f) => typeof f === 'function'),
    shell: window.tdr.shell,
  }));
  assert.equal(seen.text, 'binding ready');
  assert.ok(seen.functions);
  assert.equal(seen.shell, 'web');
  for (const name of ['TdrAppInfo', 'TdrCompress', 'TdrListTasks', 'TdrCancelTask', 'TdrPauseTask',
    'TdrResumeTask', 'TdrSsoExchange']) {
    assert.ok(seen.names.includes(name), name);
  }
  assert.equal(seen.names.indexOf('TdrAppInfo'), 0, 'table order');
});

test('calls resolve with the result objects', async () => {
  const results = await page.evaluate(async () => {
    const info = await window.tdr.app.TdrAppInfo();
    const set = await window.tdr.app.TdrSetConfig({ theme: 'dark', max_threads: 4 });
    const tasks = await window.tdr.app.TdrListTasks();
    const missing = await window.tdr.app.TdrCancelTask('task-999');
    return { info, set, tasks, missing };
  });
  assert.equal(results.info.code, 0);
  assert.equal(results.info.product, 'Tandro解压缩');
  assert.equal(results.set.code, 0);
  assert.equal(results.set.config.theme, 'dark');
  assert.equal(results.set.config.max_threads, 4);
  assert.equal(results.tasks.code, 0);
  assert.ok(Array.isArray(results.tasks.tasks));
  assert.deepEqual(results.missing, { code: -1, msg: '任务不存在' });
});

test('a rejected call rejects with an Error carrying the bridge text', async () => {
  const outcome = await page.evaluate(async () => {
    try {
      await window.tdr.app.TdrListArchive('/only/one/argument.7z');
      return { resolved: true };
    } catch (e) {
      return { isError: e instanceof Error, message: e.message };
    }
  });
  assert.equal(outcome.isError, true);
  assert.match(outcome.message, /^error parsing arguments: /);
});

test('events reach listeners registered after start and stop once removed', async () => {
  const seen = await page.evaluate(async () => {
    const first = [];
    const second = [];
    const waitFor = (list, pred) => new Promise((resolve, reject) => {
      const t0 = Date.now();
      const check = () => {
        if (list.some(pred)) resolve();
        else if (Date.now() - t0 > 15000) reject(new Error('no event: ' + JSON.stringify(list)));
        else setTimeout(check, 20);
      };
      check();
    });
    const removeFirst = window.tdr.on('task:update', (snap) => first.push(snap));
    window.tdr.on('task:update', (snap) => second.push(snap));
    const started = await window.tdr.app.TestStartTask(30);
    const id = started.task_id;
    await waitFor(first, (s) => s.id === id && s.status === 'running');
    await waitFor(second, (s) => s.id === id && s.status === 'running');
    removeFirst();
    removeFirst();  // a second removal changes nothing
    const countAtRemoval = first.length;
    await window.tdr.app.TdrCancelTask(id);
    await waitFor(second, (s) => s.id === id && s.status === 'canceled' && s.finished_at);
    // The body's final snapshot comes after the cancel's: wait for both.
    await waitFor(second, () => second.filter((s) => s.id === id && s.status === 'canceled').length >= 2);
    return { id, first: first.length, countAtRemoval, second: second.filter((s) => s.id === id) };
  });
  assert.equal(seen.first, seen.countAtRemoval, 'a removed listener receives nothing more');
  assert.deepEqual(seen.second.map((s) => s.status), ['running', 'canceled', 'canceled']);
  // The ten designed keys in their order, then the running job's speed, time left, pause and
  // byte counts, and what the job writes.
  assert.deepEqual(Object.keys(seen.second[0]),
    ['id', 'kind', 'title', 'status', 'progress', 'detail', 'result', 'error', 'started_at', 'finished_at',
      'speed', 'eta', 'paused', 'bytes_done', 'bytes_total', 'output']);
});

test('dialogs resolve with the shell answers, then null once none is left', async () => {
  const answers = await page.evaluate(async () => [
    await window.tdr.openFiles({ title: '选择文件' }),
    await window.tdr.chooseFolder({ title: '选择文件夹' }),
    await window.tdr.saveFile({ title: '保存为', defaultName: '新建归档.7z', filters: [] }),
  ]);
  assert.deepEqual(answers, [['/home/u/a.txt', '/home/u/b.txt'], '/home/u/out', null]);
});

test('a listener that throws does not keep the others from the event', async () => {
  const got = await page.evaluate(async () => {
    const list = [];
    const off1 = window.tdr.on('task:update', () => { throw new Error('listener fault'); });
    const off2 = window.tdr.on('task:update', (s) => list.push(s.status));
    window.addEventListener('error', (e) => e.preventDefault());
    const { task_id: id } = await window.tdr.app.TestStartTask(0);
    const t0 = Date.now();
    while (!list.includes('done') && Date.now() - t0 < 15000) await new Promise((r) => setTimeout(r, 20));
    off1();
    off2();
    return { id, list };
  });
  assert.ok(got.list.includes('done'), JSON.stringify(got.list));
});

// A browser opens at most six connections to one host. With the event stream open and more long
// calls running than connections are left, pause, resume and cancel must still be answered
// before any of them.
test('pause, resume and cancel are answered while six long calls run', async () => {
  const order = await page.evaluate(async () => {
    const order = [];
    const { task_id: id } = await window.tdr.app.TestStartTask(30);
    const long = Array.from({ length: 6 }, (_, i) =>
      window.tdr.app.TestWait(4).then(() => order.push('long ' + i)));
    await new Promise((r) => setTimeout(r, 300));  // the long calls are on their way
    await window.tdr.app.TdrPauseTask(id).then((r) => order.push('pause ' + r.msg));
    await window.tdr.app.TdrResumeTask(id).then((r) => order.push('resume ' + r.msg));
    const cancel = window.tdr.app.TdrCancelTask(id).then((r) => order.push('cancel ' + r.code));
    await Promise.all([...long, cancel]);
    return order;
  });
  assert.deepEqual(order.slice(0, 3), ['pause 已暂停', 'resume 已继续', 'cancel 0'], JSON.stringify(order));
  assert.equal(order.length, 9);
});

// The token reaches the page only through its address: it is kept per tab and per port in
// sessionStorage, taken out of the address bar, and never put in a cookie (cookies are shared by
// every port of the host, so another local server would be sent it).
test('the token leaves the address bar, survives a reload and sets no cookie', async () => {
  const tab = await browser.context.newPage();
  try {
    await tab.goto(shell.url);
    const token = new URL(shell.url).searchParams.get('token');
    assert.ok(!tab.url().includes('token'), tab.url());
    assert.equal(await tab.evaluate(() => sessionStorage.getItem('tdr-token')), token);
    assert.deepEqual(await browser.context.cookies(), []);
    assert.equal(await tab.evaluate(() => document.cookie), '');
    await tab.reload();
    assert.ok(!tab.url().includes('token'), tab.url());
    const seen = await tab.evaluate(async () => {
      const info = await window.tdr.app.TdrAppInfo();
      // Events still arrive after the reload: the stream carries the token from storage.
      const statuses = [];
      window.tdr.on('task:update', (s) => statuses.push(s.status));
      await window.tdr.app.TestStartTask(0);
      const t0 = Date.now();
      while (!statuses.includes('done') && Date.now() - t0 < 15000) await new Promise((r) => setTimeout(r, 20));
      return { code: info.code, statuses };
    });
    assert.equal(seen.code, 0);
    assert.ok(seen.statuses.includes('done'), JSON.stringify(seen.statuses));
  } finally {
    await tab.close();
  }
});

const NEED_TOKEN = '需要访问令牌：请使用程序启动时显示的地址打开';

for (const [what, address] of [
  ['without a token', () => new URL('/', shell.url).href],
  ['with a stale token', () => new URL('/?token=' + 'f'.repeat(64), shell.url).href],
]) {
  test(`a tab opened ${what} says how to get in`, async () => {
    const tab = await browser.context.newPage();
    try {
      await tab.goto(address());
      await tab.locator('#tdr-need-token').waitFor();
      assert.equal((await tab.locator('body').innerText()).trim(), NEED_TOKEN);
      const outcome = await tab.evaluate(async () => {
        try {
          await window.tdr.app.TdrAppInfo();
          return 'resolved';
        } catch (e) {
          return e.message;
        }
      });
      assert.equal(outcome, NEED_TOKEN);
      assert.equal(await tab.evaluate(() => sessionStorage.getItem('tdr-token')), null);
    } finally {
      await tab.close();
    }
  });
}

// The streamed answer's lines as the binding reads them, whatever the chunks they arrive in: a
// stand-in fetch answers /api/stream with `body` cut into chunks of `size` bytes (through
// multi-byte characters and line ends alike).
// With `endless`, the body never ends after its bytes (as a connection the browser hasn't seen
// closed yet).
async function streamThrough(body, size, breakAfter = Infinity, endless = false) {
  return page.evaluate(async ({ body, size, breakAfter, endless }) => {
    const bytes = new TextEncoder().encode(body);
    const fetchAsIs = window.fetch;
    window.fetch = async (url, init) => {
      if (!String(url).includes('/api/stream')) return fetchAsIs(url, init);
      let at = 0;
      const stream = new ReadableStream({
        pull(controller) {
          if (at >= breakAfter) return controller.error(new TypeError('connection lost'));
          if (at >= bytes.length) return endless ? new Promise(() => {}) : controller.close();
          controller.enqueue(bytes.slice(at, at + size));
          at += size;
        },
      });
      return new Response(stream, { status: 200, headers: { 'Content-Type': 'application/x-ndjson' } });
    };
    const parts = [];
    try {
      const answer = window.tdr.stream('TdrListArchiveView', ['/a.7z', '', ''], (p) => parts.push(p));
      const hung = new Promise((_, fail) => setTimeout(() => fail(new Error('still waiting')), 5000));
      const result = await (endless ? Promise.race([answer, hung]) : answer);
      return { parts, result };
    } catch (e) {
      return { parts, error: e.message };
    } finally {
      window.fetch = fetchAsIs;
    }
  }, { body, size, breakAfter: breakAfter === Infinity ? Number.MAX_SAFE_INTEGER : breakAfter, endless });
}

test('a streamed answer comes through whole in chunks of any size: its pieces in order, then its result', async () => {
  const long = '名'.repeat(3000);
  const lines = [
    { part: { name: ['a.txt', long] } },
    { restart: true },
    { part: { name: ['甲/乙.txt'] } },
    { part: { name: ['x\ny'] } },
    { result: { code: 0, name: ['最后'] } },
  ];
  const body = lines.map((l) => JSON.stringify(l)).join('\n') + '\n';
  for (const size of [1, 2, 7, 4096, body.length]) {
    const got = await streamThrough(body, size);
    assert.deepEqual(got, {
      parts: [{ name: ['a.txt', long] }, null, { name: ['甲/乙.txt'] }, { name: ['x\ny'] }],
      result: { code: 0, name: ['最后'] },
    }, `chunks of ${size}`);
  }
  // The answer is whole once its result line is in: the body's own end isn't waited for.
  assert.deepEqual(await streamThrough(body, 7, Infinity, true), {
    parts: [{ name: ['a.txt', long] }, null, { name: ['甲/乙.txt'] }, { name: ['x\ny'] }],
    result: { code: 0, name: ['最后'] },
  });
  // The last line may come without its line end.
  assert.deepEqual(await streamThrough(JSON.stringify(lines[4]), 5), { parts: [], result: { code: 0, name: ['最后'] } });
});

test('a streamed answer cut before its result, or ending in an error, rejects after the pieces it brought', async () => {
  const piece = JSON.stringify({ part: { name: ['a'] } }) + '\n'
  for (const [body, error] of [
    [piece, '读取中断：回答没有完整到达'],
    [piece + '{"result":{"code":0', '读取中断：回答没有完整到达'],
    [piece + JSON.stringify({ error: '读取失败了' }) + '\n', '读取失败了'],
  ]) {
    const got = await streamThrough(body, 3);
    assert.equal(got.error, error);
    assert.deepEqual(got.parts, [{ name: ['a'] }]);
  }
  // A body that breaks off (the connection, or a compressed answer that doesn't unpack) is cut too.
  const whole = piece + JSON.stringify({ result: { code: 0 } }) + '\n'
  const got = await streamThrough(whole, 4, piece.length + 4)
  assert.equal(got.error, '读取中断：回答没有完整到达')
  assert.deepEqual(got.parts, [{ name: ['a'] }])
});
