// The page in Debian's Firefox ESR, driven by puppeteer-core over WebDriver BiDi, on the page's
// folder served by the plain static server: the whole show's frame hashes equal the native ones
// in both builds, and a phone user reaches the first title card with taps alone. Run by ctest
// (one test each, --test-name-pattern). NL_WEB_DIR: the page's folder; NL_NATIVE: the native
// program; NL_FIREFOX: another Firefox than the one on PATH.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { serve } from '../serve.mjs';
import { findFirefox } from './chromium.mjs';
import { nativeRun } from './native.mjs';
import { canvasFigures, pageFolder, skip, sleep, state, until } from './harness.mjs';

const webDir = pageFolder();
const native = process.env.NL_NATIVE;
const firefox = findFirefox();
if (!firefox) skip('no firefox-esr on PATH (Debian package firefox-esr; scripts/setup.sh --with-test-tools installs it)');

let server, browser, base;
const work = mkdtempSync(join(tmpdir(), 'nl-firefox-'));

before(async () => {
  server = await serve(webDir, 0);
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await puppeteer.launch({ browser: 'firefox', protocol: 'webDriverBiDi', executablePath: firefox, headless: true,
    // Nothing fetched from elsewhere.
    extraPrefsFirefox: { 'browser.safebrowsing.malware.enabled': false, 'browser.safebrowsing.phishing.enabled': false,
      'network.captive-portal-service.enabled': false, 'app.update.enabled': false } });
});
after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

async function open(query = '', viewport = { width: 960, height: 760 }) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warn') problems.push(`${m.type()}: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.setViewport(viewport);
  await page.goto(base + query);
  await page.waitForSelector('#intro');
  return { page, problems };
}
// Taps the middle of an element, as a finger does.
async function tap(page, selector) {
  const box = await (await page.waitForSelector(selector, { visible: true })).boundingBox();
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
}

async function wholeShow(query, wantBuild) {
  const keys = '3 1', time = '12:00:00', machine = '486dx4-100';
  const { lines: expected, scenes } = nativeRun(native, work, ['--keys', keys, '--time-of-day', time, '--machine', machine]);
  for (const s of ['S0', 'S1', 'S2', 'S3', 'S17']) assert.match(scenes, new RegExp(`scene ${s}$`, 'm'));
  const q = new URLSearchParams({ keys, time, machine, hashes: '1', fast: '1', ...query });
  const { page, problems } = await open(`?${q}`);
  await page.click('#intro');
  const t0 = Date.now();
  const s = await until(page, 'the end of the show', (x) => x.ended, 400000);
  console.log(`Firefox ran the show (${s.build}, ${expected.length} frames) in ${(Date.now() - t0) / 1000} s`);
  assert.equal(s.build, wantBuild);
  assert.equal(s.exitCode, 0, JSON.stringify(s.messages));
  const got = (await page.evaluate(() => window.neonlagoon.frameHashes())).trim().split('\n');
  for (let i = 0; i < expected.length; i++) assert.equal(got[i], expected[i], `frame line ${i}`);
  assert.equal(got.length, expected.length, 'as many frames');
  const frames = new Set(expected);
  const presented = (await page.evaluate(() => window.neonlagoon.presentedHashes())).trim().split('\n');
  assert.ok(presented.length > 200, `pictures presented: ${presented.length}`);
  for (const line of presented) assert.ok(frames.has(line), `presented picture ${line} is its frame's`);
  assert.equal(s.canvasMismatches, 0, `of ${s.canvasChecks} canvases read back`);
  assert.deepEqual(problems, [], 'no console errors or warnings in the whole show');
  await page.close();
}

test('Firefox: the whole show has the native frame hashes (promise integration build)', () =>
  wholeShow({}, 'neonlagoon-jspi'));

test('Firefox: the whole show has the native frame hashes with jspi=0 (the Asyncify build)', () =>
  wholeShow({ jspi: '0' }, 'neonlagoon'));

// Played at the display's pace each picture is one frame, and the areas that change from one to
// the next move about (S3's crawl): the canvas shown, read back every 16th picture, must still
// be the whole picture.
test('Firefox: S3 played live has the native frames, and the canvas read back is the picture whole', async () => {
  const keys = '2 1', time = '12:00:00', machine = '486dx40';
  const want = nativeRun(native, work, ['--keys', keys, '--time-of-day', time, '--machine', machine, '--start-at', 'S3'], 's3').lines;
  const { page, problems } = await open(`?${new URLSearchParams({ keys, time, machine, start: 'S3', hashes: '1' })}`);
  await page.click('#intro');
  const a = await until(page, 'S3', (x) => x.scene === 3, 120000);
  await sleep(3000);
  const s = await state(page);
  assert.equal(s.scene, 3);
  const got = (await page.evaluate(() => window.neonlagoon.frameHashes())).trim().split('\n');
  const first = got.indexOf(want[0]);
  assert.ok(first >= 0, `the page showed S3's first frame ${want[0]}`);
  const seen = got.slice(first);
  assert.ok(seen.length >= 120, `S3 frames seen: ${seen.length}`);
  assert.deepEqual(seen, want.slice(0, seen.length), 'S3 as the native program shows it');
  const frames = new Set(want);
  const presented = (await page.evaluate(() => window.neonlagoon.presentedHashes())).trim().split('\n');
  const live = presented.slice(presented.length - (s.presents - a.presents));
  assert.ok(live.length >= 120, `pictures presented in S3: ${live.length}`);
  for (const line of live) assert.ok(frames.has(line), `presented picture ${line} is an S3 frame`);
  assert.ok(s.canvasChecks - a.canvasChecks >= 8, `canvases read back in S3: ${s.canvasChecks - a.canvasChecks}`);
  assert.equal(s.canvasMismatches, 0, `of ${s.canvasChecks} canvases read back`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Firefox: on a phone, taps alone answer both questions and reach the first title card', async () => {
  const { page, problems } = await open('?machine=486dx4-100', { width: 412, height: 915, hasTouch: true, isMobile: true });
  await tap(page, '#intro');
  await until(page, 'the speed question', (s) => s.asked && s.asked.key && s.asked.answers.length === 3);
  await tap(page, '#touch button[data-code="Digit2"]');
  await until(page, 'the monitor question', (s) => s.asked && s.asked.key && s.asked.answers.length === 2);
  await tap(page, '#touch button[data-code="Digit1"]');
  await until(page, 'the first title card', (x) => x.scene === 1 && x.width === 320);
  await sleep(1500);
  const { lit } = await canvasFigures(page);
  assert.ok(lit > 100, `the title card is drawn (${lit})`);
  assert.equal(await page.$eval('#touch button[data-code="Escape"]', (b) => b.offsetParent !== null), true);
  assert.deepEqual(problems, []);
  await page.close();
});
