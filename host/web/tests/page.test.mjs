// The page in a real browser: Playwright driving the system's Chromium, headless, on the page's
// folder served by the plain static server. Run by ctest (one test each, --test-name-pattern).
// NL_WEB_DIR: the page's folder; NL_NATIVE: the native program (for the frame hashes).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createHash } from 'node:crypto';
import { dirname, join } from 'node:path';
import { gunzipSync, brotliDecompressSync } from 'node:zlib';
import { chromium, devices } from 'playwright-core';
import { serve } from '../serve.mjs';
import { chromiumArgs, findChromium } from './chromium.mjs';
import { nativeRun } from './native.mjs';
import { canvasFigures, pageFolder, state, until } from './harness.mjs';

const webDir = pageFolder();
const native = process.env.NL_NATIVE;

let server, browser, base;
const work = mkdtempSync(join(tmpdir(), 'nl-web-'));

before(async () => {
  server = await serve(webDir, 0);
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: chromiumArgs,
  });
});
after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

// A page with everything it logs, every request it makes outside its folder, and its errors.
// profile: the context's options (a device, a viewport).
const phone = devices['Pixel 7'];
async function open(query = '', profile = { viewport: { width: 960, height: 760 } }) {
  const context = await browser.newContext({ acceptDownloads: true, ...profile });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(`${m.type()}: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => { if (!r.url().startsWith(base) && !r.url().startsWith('blob:') && !r.url().startsWith('data:')) problems.push(`request outside the folder: ${r.url()}`); });
  await page.goto(base + query);
  return { page, context, problems };
}

test('typing 3, 1 starts the show and the canvas shows the first title card, without console errors', async () => {
  const { page, context, problems } = await open();
  await page.waitForSelector('#intro');
  assert.match(await page.textContent('#intro'), /click or press a key to start/);
  await page.click('#intro');
  await until(page, 'the setup', (s) => s.started && s.width === 720);
  assert.equal(await page.isVisible('#touch button[data-code="Digit3"]'), true, 'the speed question has its buttons');
  await page.keyboard.press('Digit3');
  await page.waitForTimeout(200);
  await page.keyboard.press('Digit1');
  const s = await until(page, 'the first title card', (x) => x.scene === 1 && x.width === 320);
  assert.equal(s.height, 400);
  await page.waitForTimeout(1500);
  const f = await canvasFigures(page);
  assert.ok(f.lit > 100, `the title card is drawn (${JSON.stringify(f)})`);
  assert.equal(await page.isVisible('#touch button[data-code="Escape"]'), true, 'Escape has its button in the show');
  const box = await page.locator('#screen').boundingBox();
  assert.ok(Math.abs(box.width / box.height - 4 / 3) < 0.01, `the picture is 4:3: ${JSON.stringify(box)}`);
  const dat = readFileSync(join(dirname(native), 'neonlago.dat'));
  const digest = createHash('sha256').update(dat).digest('hex');
  assert.equal(await page.evaluate(() => window.neonlagoon.assetDigest()), digest, 'the page made the default asset file');
  assert.equal(await page.isVisible('#touch button[data-code="Digit1"]'), false, 'no answer buttons after the setup');
  assert.deepEqual(problems, []);
  await context.close();
});

// The whole show with keys and time fixed: the page's frame hashes are the native ones, and every
// picture it presents is that of its frame. query: more of the page's parameters.
async function wholeShow(query, wantBuild) {
  assert.ok(native && existsSync(native), `the native program ${native}`);
  const keys = '3 1';
  const time = '12:00:00';
  const machine = '486dx4-100';
  const run = ['--headless', '--keys', keys, '--time-of-day', time, '--machine', machine];
  const want = join(work, 'native-hashes.txt');
  const trace = join(work, 'trace.txt');
  execFileSync(native, [...run, '--frame-hashes', want, '--trace', trace, '--trace-events', 'scene'],
    { cwd: dirname(native), stdio: 'ignore' });
  const scenes = readFileSync(trace, 'utf8');
  for (const s of ['S0', 'S1', 'S2', 'S3', 'S17']) assert.match(scenes, new RegExp(`scene ${s}$`, 'm'));
  const expected = readFileSync(want, 'utf8').trim().split('\n');
  const q = new URLSearchParams({ keys, time, machine, hashes: '1', fast: '1', ...query });
  const { page, context, problems } = await open(`?${q}`);
  await page.click('#intro');
  const t0 = Date.now();
  const s = await until(page, 'the end of the show', (x) => x.ended, 280000);
  const seconds = (Date.now() - t0) / 1000;
  assert.equal(s.build, await wantBuild(page), 'the build the browser can run');
  assert.equal(s.exitCode, 0, JSON.stringify(s.messages));
  const got = (await page.evaluate(() => window.neonlagoon.frameHashes())).trim().split('\n');
  for (let i = 0; i < expected.length; i++) assert.equal(got[i], expected[i], `frame line ${i}`);
  assert.equal(got.length, expected.length, 'as many frames');
  // What reached the canvas: every picture presented is that of its frame, byte for byte.
  const frames = new Set(expected);
  const presented = (await page.evaluate(() => window.neonlagoon.presentedHashes())).trim().split('\n');
  console.log(`the page (${s.build}) ran the show (${expected.length} frames) in ${seconds} s, presenting ${presented.length} pictures`);
  assert.ok(presented.length > 200, `pictures presented: ${presented.length}`);
  for (const line of presented) assert.ok(frames.has(line), `presented picture ${line} is its frame's`);
  // And the canvases, read back now and then, show it whole (the changed areas drawn add up).
  assert.ok(s.canvasChecks > 20, `canvases read back: ${s.canvasChecks}`);
  assert.equal(s.canvasMismatches, 0, `of ${s.canvasChecks} canvases read back`);
  assert.deepEqual(problems, [], 'no console errors or warnings in the whole show');
  await context.close();
}

test('with keys and time fixed, the frame hashes of the page equal the native ones over the whole show', () =>
  // The promise-integration build where the browser has it (Debian's Chromium does).
  wholeShow({}, (page) => page.evaluate(() => (typeof WebAssembly.Suspending === 'function' ? 'neonlagoon-jspi' : 'neonlagoon'))));

test('the Asyncify build (for browsers without promise integration) gives the same frame hashes', () =>
  wholeShow({ jspi: '0' }, () => 'neonlagoon'));

test('Escape during a title card ends the show with the exit screen', async () => {
  const { page, context, problems } = await open('?keys=1%201&machine=486dx4-100');
  await page.click('#intro');
  await until(page, 'S1', (x) => x.scene === 1 && x.width === 320);
  await page.waitForTimeout(3000);
  await page.click('#touch button[data-code="Escape"]');
  const s = await until(page, 'the end', (x) => x.ended, 30000);
  assert.equal(s.exitCode, 0);
  assert.equal(s.width, 720, 'the exit screen is text mode');
  const f = await canvasFigures(page);
  assert.ok(f.lit > 100 && f.colours >= 2, `the exit screen is drawn (${JSON.stringify(f)})`);
  assert.equal(await page.isVisible('#touch button[data-code]'), false, 'no keys to press after the end');
  assert.equal(await page.isVisible('#again'), true, 'but Play again');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the screenshot key downloads the native raster and the 4:3 copy', async () => {
  const { page, context, problems } = await open('?keys=1%201&machine=486dx4-100');
  await page.click('#intro');
  await until(page, 'S1', (x) => x.scene === 1 && x.width === 320);
  const downloads = [];
  page.on('download', (d) => downloads.push(d));
  await page.keyboard.press('Control+F5');
  await until(page, 'the screenshot', (x) => x.screenshots.length === 1, 10000);
  for (let i = 0; i < 50 && downloads.length < 2; i++) await page.waitForTimeout(100);
  assert.deepEqual(downloads.map((d) => d.suggestedFilename()), ['neonlagoon-0001.png', 'neonlagoon-0001-4x3.png']);
  const png = readFileSync(await downloads[0].path());
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.equal(png.readUInt32BE(16), 320, 'native width');
  assert.equal(png.readUInt32BE(20), 400, 'native height');
  const phys = png.indexOf('pHYs');
  assert.ok(phys > 0, 'the pixel aspect is in the file');
  assert.deepEqual([png.readUInt32BE(phys + 4), png.readUInt32BE(phys + 8)], [3, 5], 'a 13h pixel is 5:3 wide (pixels per unit 3:5)');
  const wide = readFileSync(await downloads[1].path());
  assert.deepEqual([wide.readUInt32BE(16), wide.readUInt32BE(20)], [1600, 1200]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a file of the wrong size is refused with its message and the show does not start', async () => {
  const { page, context, problems } = await open();
  const bad = join(work, 'neonlago.dat');
  writeFileSync(bad, Buffer.alloc(1000, 7));
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#choose')]);
  await chooser.setFiles(bad);
  await page.waitForFunction(() => window.neonlagoon.messages.length > 0);
  const s = await state(page);
  assert.match(s.messages[0], /neonlago\.dat is not a neonlago\.dat: 1000 bytes, not 1295488/);
  assert.equal(await page.isVisible('#intro'), true);
  assert.equal(s.started, false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a hidden page does not advance the virtual clock, and goes on when shown', async () => {
  const { page, context, problems } = await open('?keys=1%201&machine=486dx4-100');
  await page.click('#intro');
  await until(page, 'S1', (x) => x.scene === 1);
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  const clock = () => page.evaluate(() => window.neonlagoon.virtualSeconds());
  await setHidden(true);
  await page.waitForTimeout(300);
  const t0 = await clock();
  await page.waitForTimeout(1500);
  const t1 = await clock();
  assert.equal(t1, t0, 'the clock stood while hidden');
  await setHidden(false);
  await page.waitForTimeout(1500);
  const t2 = await clock();
  assert.ok(t2 - t1 > 0.5 && t2 - t1 < 2.0, `it goes on at its pace when shown: ${t2 - t1} s in 1.5 s`);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the button and Alt+Enter take the picture fullscreen and back, drawn whole at each size', async () => {
  const { page, context, problems } = await open('?keys=1%201&machine=486dx4-100');
  await page.click('#intro');
  await until(page, 'S1', (x) => x.scene === 1 && x.width === 320);
  await page.waitForTimeout(1000);
  const placed = () => page.evaluate(() => {
    const c = document.getElementById('screen');
    return { full: !!document.fullscreenElement, w: c.width, h: c.height, css: c.getAttribute('style') };
  });
  const windowed = await placed();
  assert.equal(windowed.full, false);
  await page.click('#fullscreen');
  await page.waitForFunction(() => !!document.fullscreenElement);
  await page.waitForTimeout(500);
  const full = await placed();
  assert.notEqual(full.css, windowed.css, 'the canvas is placed again in the fullscreen area');
  const f = await canvasFigures(page);
  assert.ok(f.lit > 100, `the title card is drawn fullscreen (${JSON.stringify(f)})`);
  assert.equal(await page.isVisible('#fullscreen'), false, 'the bar is out of the way fullscreen');
  await page.keyboard.press('Alt+Enter');
  await page.waitForFunction(() => !document.fullscreenElement);
  await page.waitForTimeout(500);
  assert.equal((await placed()).css, windowed.css, 'back in its place');
  assert.ok((await canvasFigures(page)).lit > 100, 'and drawn again');
  assert.deepEqual(problems, []);
  await context.close();
});

// --- for everyone: phones, links, errors, offline ------------------------------------------------

// Taps alone, as on a phone without a keyboard: the intro, then each question's answers.
async function tapThroughSetup(page, speed, monitor) {
  await page.tap('#intro');
  await until(page, 'the speed question', (s) => s.asked && s.asked.key && s.asked.answers.length === 3);
  assert.match(await page.textContent('#touch'), /Your Computer Speed:.*1 Slow.*2 Medium.*3 Fast/s);
  await page.tap(`#touch button[data-code="Digit${speed}"]`);
  await until(page, 'the monitor question', (s) => s.asked && s.asked.key && s.asked.answers.length === 2);
  assert.match(await page.textContent('#touch'), /Your monitor:.*1 Color.*2 Mono/s);
  await page.tap(`#touch button[data-code="Digit${monitor}"]`);
}

// The elements a person sees (not the canvas or what holds it) that cover part of the picture.
const overPicture = (page) => page.evaluate(() => {
  const c = document.getElementById('screen');
  const p = c.getBoundingClientRect();
  const over = [];
  for (const e of document.querySelectorAll('body *')) {
    if (e === c || e.contains(c)) continue;
    const st = getComputedStyle(e);
    if (st.display === 'none' || st.visibility === 'hidden' || e.closest('[hidden]')) continue;
    const r = e.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    if (r.left < p.right - 0.5 && r.right > p.left + 0.5 && r.top < p.bottom - 0.5 && r.bottom > p.top + 0.5)
      over.push(`${e.tagName.toLowerCase()}#${e.id}.${e.className}`);
  }
  return over;
});

// Every visible control of the bar inside the screen's width, and the status line wide enough
// to read.
const barFits = (page) => page.evaluate(() => {
  const w = document.documentElement.clientWidth;
  const out = [];
  for (const e of document.querySelectorAll('#bar > *')) {
    if (e.hidden) continue;
    const r = e.getBoundingClientRect();
    if (r.left < -0.5 || r.right > w + 0.5) out.push(`${e.id} at ${r.left}..${r.right} of ${w}`);
  }
  const status = document.getElementById('status').getBoundingClientRect().width;
  if (status < Math.min(200, w * 0.6)) out.push(`the status is ${status} px wide`);
  return out;
});

test('on a phone, taps alone answer both questions and reach the first title card; nothing covers the picture', async () => {
  const { page, context, problems } = await open('?machine=486dx4-100', phone);
  assert.equal(await page.evaluate(() => navigator.maxTouchPoints > 0), true, 'a touch screen');
  assert.match(await page.textContent('#intro'), /tap to start/);
  await tapThroughSetup(page, 2, 1);
  await until(page, 'the first title card', (x) => x.scene === 1 && x.width === 320);
  await page.waitForTimeout(1500);
  assert.ok((await canvasFigures(page)).lit > 100, 'the title card is drawn');
  assert.equal(await page.isVisible('#touch button[data-code="Escape"]'), true, 'Escape while it can end the show');
  assert.deepEqual(await overPicture(page), [], 'nothing over the picture in S1');
  assert.deepEqual(await barFits(page), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the bar fits a 320-pixel screen in portrait and landscape, the status readable', async () => {
  for (const viewport of [{ width: 320, height: 568 }, { width: 568, height: 320 }]) {
    const { page, context, problems } = await open('?keys=1%201&machine=486dx4-100',
      { viewport, hasTouch: true, isMobile: true, deviceScaleFactor: 2 });
    await page.tap('#intro');
    await until(page, 'S1', (x) => x.scene === 1 && x.width === 320);
    await page.evaluate(() => { document.getElementById('status').textContent = 'Running to S8: S3, 45.2 s'; });
    assert.deepEqual(await barFits(page), [], JSON.stringify(viewport));
    for (const b of await page.$$('#bar button')) {
      if (!(await b.isVisible())) continue;
      assert.ok(await b.getAttribute('aria-label'), 'every button has its name');
      assert.ok(await b.getAttribute('title'));
    }
    assert.deepEqual(await overPicture(page), [], JSON.stringify(viewport));
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('no element covers the picture once the keyboard is masked, on desktop and phone', async () => {
  for (const profile of [{ viewport: { width: 1280, height: 800 } }, { viewport: { width: 960, height: 760 } }, phone,
    { ...phone, viewport: { width: phone.viewport.height, height: phone.viewport.width } }]) {
    const { page, context, problems } = await open('?keys=1%201&machine=486dx4-100&start=S2', profile);
    await page.click('#intro');
    await until(page, 'S2', (x) => x.scene === 2 && x.width === 640, 90000);
    await page.waitForTimeout(300);
    assert.deepEqual(await overPicture(page), [], JSON.stringify(profile.viewport));
    assert.equal(await page.isVisible('#touch'), false, 'no Escape once it cannot act');
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('a start=S8 link without keys asks the questions; after two taps S8 has the native frames, and so has its copied link', async () => {
  const time = '12:00:00', machine = '486dx40';
  const { page, context, problems } = await open(`?start=S8&time=${time}&machine=${machine}&hashes=1`, phone);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base.replace(/\/$/, '') });
  await tapThroughSetup(page, 2, 1);
  await until(page, 'S8', (x) => x.scene === 8 && x.width === 320, 120000);
  await page.waitForTimeout(1500);
  await page.tap('#link');
  const s = await until(page, 'the link', (x) => x.link !== null);
  const link = new URL(s.link);
  assert.equal(link.searchParams.get('start'), 'S8');
  assert.equal(link.searchParams.get('time'), time);
  assert.equal(link.searchParams.get('machine'), machine);
  assert.match(link.searchParams.get('keys'), /^@[0-9.]+s 2 @[0-9.]+s 1$/, 'the answers at the times they were typed');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), s.link, 'on the clipboard');
  // The native program with the same keys, from S8.
  const want = nativeRun(native, work, ['--keys', link.searchParams.get('keys'), '--time-of-day', time,
    '--machine', machine, '--start-at', 'S8'], 's8').lines;
  const got = (await page.evaluate(() => window.neonlagoon.frameHashes())).trim().split('\n');
  const first = got.findIndex((l) => l === want[0]);
  assert.ok(first > 0, `the page showed S8's first frame ${want[0]} after the setup's frames`);
  const seen = got.slice(first);
  assert.ok(seen.length >= 60, `S8 frames seen: ${seen.length}`);
  assert.deepEqual(seen, want.slice(0, seen.length), 'S8 as the native program shows it');
  // The copied link in a new page: the same frames from S8 on.
  const copy = await open(`${link.search}&hashes=1&fast=1`);
  await copy.page.click('#intro');
  await until(copy.page, 'S8 and on', (x) => x.scene >= 9, 120000);
  const again = (await copy.page.evaluate(() => window.neonlagoon.frameHashes())).trim().split('\n');
  assert.deepEqual(again.slice(0, 200), want.slice(0, 200), 'the copied link gives the same frames');
  assert.deepEqual(problems, []);
  assert.deepEqual(copy.problems, []);
  await copy.context.close();
  await context.close();
});

test('each bad link parameter is said on the first screen in its own words, with what it takes', async () => {
  const cases = [
    ['keys=%%%', /^keys=%%%: token 1 "%%%" \(character 1\): not a key.*keys= takes keys such as 2 1/],
    ['start=S99', /^start=S99: not a scene or a time; start= takes a scene S0 to S17 or a virtual time such as 90s/],
    ['start=', /^start=: empty; start= takes a scene S0 to S17/],
    ['machine=foo', /^machine=foo: unknown machine; machine= takes auto, 386dx40, 486dx40/],
    ['time=99:99:99', /^time=99:99:99: not a time of day; time= takes a time of day HH:MM:SS/],
  ];
  for (const [query, says] of cases) {
    const { page, context, problems } = await open(`?${query}`, phone);
    const s = await until(page, `the message for ${query}`, (x) => x.linkError !== null, 20000);
    assert.match(s.linkError, says);
    assert.doesNotMatch(s.linkError, /--/, 'no command-line words');
    assert.equal(await page.isVisible('#problem'), true);
    assert.ok((await page.textContent('#problem')).startsWith(s.linkError));
    const box = await page.locator('#problem').boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= phone.viewport.width, `readable on the phone: ${JSON.stringify(box)}`);
    await page.tap('#intro h1');
    await page.waitForTimeout(300);
    assert.equal((await state(page)).started, false, 'the show does not start');
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('after one visit the page starts and plays offline', async () => {
  const { page, context, problems } = await open('?keys=1%201&machine=486dx4-100');
  await until(page, 'the service worker', (x) => x.worker === 'registered');
  const cached = () => page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    const names = await caches.keys();
    const files = names.length === 1 ? (await (await caches.open(names[0])).keys()).map((r) => new URL(r.url).pathname) : [];
    return { names, files };
  });
  let c;
  for (let i = 0; i < 100; i++) {
    c = await cached();
    if (c.files.length >= 6) break;
    await page.waitForTimeout(100);
  }
  assert.equal(c.names.length, 1, `one cache: ${c.names}`);
  const sw = readFileSync(join(webDir, 'sw.js'), 'utf8');
  assert.equal(c.names[0], `neonlagoon-${/const BUILD = '([0-9a-f]+)'/.exec(sw)[1]}`, 'named by the build');
  for (const f of ['/index.html', '/page.js', '/neonlagoon-jspi.js', '/neonlagoon-jspi.wasm'])
    assert.ok(c.files.includes(f), `${f} cached: ${c.files}`);
  await context.setOffline(true);
  await page.reload();
  await page.click('#intro');
  await until(page, 'S1 offline', (x) => x.scene === 1 && x.width === 320);
  await page.waitForTimeout(1000);
  assert.ok((await canvasFigures(page)).lit > 100, 'and plays');
  assert.deepEqual(problems, []);
  await context.close();
});

test('Play again plays the show once more without a reload', async () => {
  const { page, context, problems } = await open(`?${new URLSearchParams({ keys: '1 1 @3s <Esc>', machine: '486dx4-100', fast: '1' })}`);
  await page.click('#intro');
  await until(page, 'the end', (x) => x.ended && x.runs === 1, 60000);
  await page.click('#again');
  const s = await until(page, 'the second end', (x) => x.ended && x.runs === 2, 60000);
  assert.equal(s.exitCode, 0);
  assert.equal(s.width, 720, 'the exit screen again');
  assert.deepEqual(problems, []);
  await context.close();
});

test("the browser's own keys pass through; the PC's and the host's are taken", async () => {
  const { page, context, problems } = await open('?keys=1%201&machine=486dx4-100');
  const taken = (keys) => page.evaluate((list) => list.map(([code, mods]) => {
    const e = new KeyboardEvent('keydown', { code, key: code, bubbles: true, cancelable: true, ctrlKey: mods.includes('c'),
      altKey: mods.includes('a'), shiftKey: mods.includes('s'), metaKey: mods.includes('m') });
    document.body.dispatchEvent(e);
    return `${mods}${code}:${e.defaultPrevented ? 'taken' : 'passed'}`;
  }), keys);
  const browserKeys = [['F5', ''], ['KeyR', 'c'], ['KeyL', 'c'], ['KeyF', 'c'], ['Equal', 'c'], ['Minus', 'c'],
    ['Digit0', 'c'], ['F11', ''], ['Tab', ''], ['Tab', 's'], ['KeyA', 'm'], ['KeyD', 'a'], ['F12', '']];
  const before = await taken(browserKeys);
  assert.ok(before.every((x) => x.endsWith('passed')), `before the start: ${before}`);
  assert.equal((await state(page)).started, false, 'and they do not start the show');
  await page.click('#intro');
  await until(page, 'S1', (x) => x.scene === 1);
  const during = await taken(browserKeys);
  assert.ok(during.every((x) => x.endsWith('passed')), `during the show: ${during}`);
  const pcKeys = await taken([['Digit1', ''], ['KeyA', ''], ['Escape', ''], ['KeyA', 'c'], ['PageDown', 'c']]);
  assert.ok(pcKeys.every((x) => x.endsWith('taken')), `the PC's and host keys: ${pcKeys}`);
  assert.deepEqual(problems, []);
  await context.close();
});

test('in an iframe of another origin without fullscreen allowed there is no fullscreen button, and no console error', async () => {
  const { page, context, problems } = await open();
  await page.goto(`${base.replace('127.0.0.1', 'localhost')}none`);
  await page.setContent(`<iframe src="${base}?keys=1%201&machine=486dx4-100" width="640" height="520"></iframe>`);
  const frame = await (await page.waitForSelector('iframe')).contentFrame();
  await frame.waitForSelector('#intro');
  await frame.waitForFunction(() => window.neonlagoon && window.neonlagoon.worker !== null);
  assert.equal(await frame.isVisible('#fullscreen'), false);
  await frame.click('#intro');
  await frame.waitForFunction(() => window.neonlagoon.scene === 1);
  await frame.press('body', 'Alt+Enter');
  await page.waitForTimeout(300);
  // (The parent page is another origin's: its own 404 is not the page's.)
  assert.deepEqual(problems.filter((p) => !p.includes('localhost') && !p.includes('404')), []);
  await context.close();
});

test('a file of the right size that fails the check is said in one line and can be played anyway', async () => {
  const { page, context, problems } = await open();
  const odd = join(work, 'odd.dat');
  const bytes = Buffer.alloc(1295488);
  for (let i = 0, x = 12345; i < bytes.length; i++) bytes[i] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  writeFileSync(odd, bytes);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#choose')]);
  await chooser.setFiles(odd);
  const s = await until(page, 'the check', (x) => x.assetCheck !== null, 20000);
  assert.ok(s.assetCheck.bad > 0);
  const said = await page.textContent('#message');
  assert.match(said, /^odd\.dat does not suit the show: region \d+ \(.+\): .+/);
  assert.equal(said.split('\n').length, 1, 'one line');
  assert.equal(await page.isVisible('#anyway'), true);
  assert.equal(s.started, false, 'not started by the choice');
  await page.click('#anyway');
  await until(page, 'started with the file', (x) => x.started);
  assert.deepEqual(problems, []);
  await context.close();
});

test('serve.mjs sends the precompressed copy the browser accepts, with its encoding', async () => {
  const wasm = readFileSync(join(webDir, 'neonlagoon-jspi.wasm'));
  for (const [accept, encoding, decode] of [['gzip, deflate, br', 'br', brotliDecompressSync], ['gzip', 'gzip', gunzipSync],
    ['identity', null, (b) => b], ['br;q=0, gzip', 'gzip', gunzipSync]]) {
    const r = await fetch(`${base}neonlagoon-jspi.wasm`, { headers: { 'Accept-Encoding': accept } });
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-encoding'), encoding, accept);
    assert.equal(r.headers.get('vary'), 'Accept-Encoding');
    assert.equal(r.headers.get('content-type'), 'application/wasm');
    // fetch decodes what it was sent: what it gives is the file.
    const body = Buffer.from(await r.arrayBuffer());
    assert.ok(body.equals(wasm), `${accept}: the file's bytes`);
    if (encoding) assert.ok(decode(readFileSync(join(webDir, `neonlagoon-jspi.wasm.${encoding === 'br' ? 'br' : 'gz'}`))).equals(wasm));
    const again = await fetch(`${base}neonlagoon-jspi.wasm`, { headers: { 'Accept-Encoding': accept, 'If-None-Match': r.headers.get('etag') } });
    assert.equal(again.status, 304, 'unchanged: not sent again');
  }
});
