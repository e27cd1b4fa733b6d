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
import { chromium } from 'playwright-core';
import { serve } from '../serve.mjs';
import { findChromium } from './chromium.mjs';

const webDir = process.env.NL_WEB_DIR;
const native = process.env.NL_NATIVE;
const kSkip = 77;  // ctest's SKIP_RETURN_CODE
if (!webDir || !existsSync(join(webDir, 'index.html'))) {
  console.log(`the page is not built (${webDir}/index.html): build it with scripts/web.sh --build-only`);
  process.exit(kSkip);
}

let server, browser, base;
const work = mkdtempSync(join(tmpdir(), 'nl-web-'));

before(async () => {
  server = await serve(webDir, 0);
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
});
after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

// A page with everything it logs, every request it makes outside its folder, and its errors.
async function open(query = '') {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 960, height: 760 } });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(`${m.type()}: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => { if (!r.url().startsWith(base) && !r.url().startsWith('blob:') && !r.url().startsWith('data:')) problems.push(`request outside the folder: ${r.url()}`); });
  await page.goto(base + query);
  return { page, context, problems };
}
const state = (page) => page.evaluate(() => ({ ...window.neonlagoon, messages: [...window.neonlagoon.messages] }));
async function until(page, what, check, timeoutMs = 60000) {
  const t0 = Date.now();
  for (;;) {
    const s = await state(page);
    if (check(s)) return s;
    if (Date.now() - t0 > timeoutMs) assert.fail(`timed out waiting for ${what}: ${JSON.stringify(s)}`);
    await page.waitForTimeout(100);
  }
}
// Colours in the canvas's 4:3 area: how many pixels are not black, and how many distinct colours.
const canvasFigures = (page) => page.evaluate(() => {
  // Read from a copy on a canvas of its own: reading the page's canvas again and again would
  // make the browser warn.
  const c = document.getElementById('screen');
  const copy = document.createElement('canvas');
  copy.width = c.width;
  copy.height = c.height;
  const cc = copy.getContext('2d', { willReadFrequently: true });
  cc.drawImage(c, 0, 0);
  const d = cc.getImageData(0, 0, c.width, c.height).data;
  let lit = 0;
  const colours = new Set();
  for (let i = 0; i < d.length; i += 4 * 7) {
    if (d[i] || d[i + 1] || d[i + 2]) lit++;
    colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
  }
  return { lit, colours: colours.size };
});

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
  assert.equal(await page.isVisible('#touch button'), false, 'no buttons after the end');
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
