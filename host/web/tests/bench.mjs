// The page's figures in headless Chromium (a benchmark, not a test): busy time per displayed
// second in S3 (crawl), S8 and S10 (copper), the folder's transfer size (gzip), and the time
// from page load to the first frame. Medians of three. Only the files the page fetches count in
// the transfer (it fetches one of its two builds). Usage: node host/web/tests/bench.mjs [DIR [QUERY]]
// (QUERY: more of the page's parameters, e.g. jspi=0 for the Asyncify build).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { serve } from '../serve.mjs';
import { findChromium } from './chromium.mjs';

const dir = process.argv[2] || 'build/wasm/web';
const extra = process.argv[3] ? `&${process.argv[3]}` : '';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const gzipped = new Map();
for (const f of readdirSync(dir)) {
  const raw = readFileSync(join(dir, f));
  const gz = gzipSync(raw, { level: 9 }).length;
  gzipped.set(f, gz);
  console.log(`${f.padEnd(22)} ${String(raw.length).padStart(9)} bytes, ${String(gz).padStart(8)} gzip`);
}

const server = await serve(dir, 0);
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
const state = (page) => page.evaluate(() => ({ ...window.neonlagoon }));
async function until(page, check, timeoutMs) {
  const t0 = Date.now();
  for (;;) {
    const s = await state(page);
    if (check(s)) return s;
    if (Date.now() - t0 > timeoutMs) throw new Error(`timed out: ${JSON.stringify(s)}`);
    await page.waitForTimeout(50);
  }
}

const firsts = [], assets = [];
const fetched = new Set();
let build = null;
for (let i = 0; i < 3; i++) {
  const page = await browser.newPage();
  page.on('request', (r) => { if (r.url().startsWith(base)) fetched.add(new URL(r.url()).pathname.slice(1) || 'index.html'); });
  await page.goto(`${base}?keys=2%201${extra}`);
  await page.click('#intro');
  const s = await until(page, (x) => x.firstFrameMs !== null, 20000);
  firsts.push(s.firstFrameMs);
  build = s.build;
  assets.push(s.assetMs);
  await page.close();
}
const files = [...fetched].filter((f) => gzipped.has(f)).sort();
const total = files.reduce((sum, f) => sum + gzipped.get(f), 0);
console.log(`the page ran ${build}; transfer (gzip) of what it fetched: ${(total / 1024).toFixed(0)} KB (${files.join(', ')})`);
console.log(`page load to first frame: ${median(firsts).toFixed(0)} ms (runs: ${firsts.map((x) => x.toFixed(0)).join(', ')}), of which making the asset file ${median(assets).toFixed(0)} ms`);

const pacings = [];
for (const scene of [3, 8, 10]) {
  const runs = [];
  for (let i = 0; i < 3; i++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
    await page.goto(`${base}?keys=2%201&start=S${scene}${extra}`);
    await page.click('#intro');
    await until(page, (x) => x.scene === scene, 120000);
    await page.waitForTimeout(500);
    const a = await state(page);
    const t0 = await page.evaluate(() => performance.now());
    await page.waitForTimeout(4000);
    const b = await state(page);
    const t1 = await page.evaluate(() => performance.now());
    if (b.scene !== scene) console.log(`  (S${scene} ended during the measurement: S${b.scene})`);
    runs.push((b.busyMs - a.busyMs) / (t1 - t0));
    pacings.push(await page.evaluate(() => window.neonlagoon.pacing()));
    console.log(`  S${scene} pacing: ${JSON.stringify(pacings[pacings.length - 1])}`);
    console.log(`  S${scene}: present ${((b.presentMs - a.presentMs) / (t1 - t0)).toFixed(3)} s/s, ${b.presents - a.presents} presents, ${b.refreshes - a.refreshes} refreshes`);
    await page.close();
  }
  console.log(`S${scene}: ${median(runs).toFixed(3)} s busy per displayed second (runs: ${runs.map((x) => x.toFixed(3)).join(', ')})`);
}
const p = pacings.reduce((acc, x) => ({ presented: acc.presented + x.presented, dropped: acc.dropped + x.dropped,
  longestDropRun: Math.max(acc.longestDropRun, x.longestDropRun) }), { presented: 0, dropped: 0, longestDropRun: 0 });
console.log(`refresh mapping over the runs: ${p.presented} frames presented, ${p.dropped} dropped (${(100 * p.dropped / (p.presented + p.dropped)).toFixed(1)}%), at most ${p.longestDropRun} in a row`);
await browser.close();
server.close();
