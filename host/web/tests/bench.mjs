// The page's figures in headless Chromium or Firefox (a benchmark, not a test): busy time per
// displayed second in S3 (crawl), S8 and S10 (copper), the time from page load to the first
// frame, and the transfer of the files the page fetches (it fetches one of its two builds), both
// uncompressed and as serve.mjs sends them (the precompressed copy the browser accepts). Medians
// of three. Usage: node host/web/tests/bench.mjs [--firefox] [--parts] [DIR [QUERY]]
// (QUERY: more of the page's parameters, e.g. jspi=0 for the Asyncify build). --parts splits
// each run's busy time: putImageData, drawImage, the rest of presenting, the program's return
// from its refresh wait, and the emulation (what remains), timed by wrappers the page is given
// before its own script (they add a little time of their own); and it times what the busy time
// leaves out, the browser's own work from the program's wait to the next task (the rendering of
// the refresh). Where a worker draws the picture (Firefox), each run says the worker's time too.
// Firefox's performance.now() steps by a jittered millisecond, so the parts are averages over
// the run's refreshes.
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import puppeteer from 'puppeteer-core';
import { serve } from '../serve.mjs';
import { chromiumArgs, findChromium, findFirefox } from './chromium.mjs';

const argv = process.argv.slice(2);
const flags = new Set();
while (argv[0] && argv[0].startsWith('--')) flags.add(argv.shift());
const useFirefox = flags.has('--firefox');
const dir = argv[0] || 'build/wasm/web';
const extra = argv[1] ? `&${argv[1]}` : '';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --parts: the page's canvas calls and its return from the refresh wait, timed. The first
// performance.now() after an animation frame's callback is the program's, back from its wait.
function timeParts() {
  const now = Performance.prototype.now;
  const t = () => now.call(performance);
  const parts = window.nlParts = { put: 0, draw: 0, resume: 0, rendering: 0 };
  const proto = CanvasRenderingContext2D.prototype;
  for (const [name, part] of [['putImageData', 'put'], ['drawImage', 'draw']]) {
    const f = proto[name];
    proto[name] = function (...args) {
      const t0 = t();
      f.apply(this, args);
      parts[part] += t() - t0;
    };
  }
  let since = 0;
  Performance.prototype.now = function () {
    const v = t();
    if (since) parts.resume += v - since;
    since = 0;
    return v;
  };
  // The program waits by asking for an animation frame; a task posted then runs once the
  // browser has rendered the refresh.
  let waited = 0;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    if (waited) parts.rendering += t() - waited;
    waited = 0;
  };
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = (callback) => {
    waited = t();
    channel.port2.postMessage(0);
    return raf.call(window, (frameTime) => {
      since = 0;
      callback(frameTime);
      since = t();
    });
  };
}

const served = new Map();  // file: [bytes sent, encoding]
const server = await serve(dir, 0);
// What the server sent, as it sent it (the browser's own view of headers differs between drivers).
server.on('request', (req, res) => {
  const writeHead = res.writeHead.bind(res);
  res.writeHead = (code, headers) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname.slice(1)) || 'index.html';
    if (code === 200 && headers) served.set(name, [Number(headers['Content-Length']), headers['Content-Encoding'] || 'identity']);
    return writeHead(code, headers);
  };
});
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = useFirefox
  ? await puppeteer.launch({ browser: 'firefox', protocol: 'webDriverBiDi', executablePath: findFirefox(), headless: true })
  : await chromium.launch({ executablePath: findChromium(), args: chromiumArgs });
const newPage = async (viewport) => {
  if (!useFirefox) {
    const page = await browser.newPage(viewport ? { viewport } : {});
    if (flags.has('--parts')) await page.addInitScript(timeParts);
    return page;
  }
  const page = await browser.newPage();
  if (viewport) await page.setViewport(viewport);
  if (flags.has('--parts')) await page.evaluateOnNewDocument(timeParts);
  return page;
};
const state = (page) => page.evaluate(() => ({ ...window.neonlagoon, parts: { ...window.nlParts } }));
async function until(page, check, timeoutMs) {
  const t0 = Date.now();
  for (;;) {
    const s = await state(page);
    if (check(s)) return s;
    if (Date.now() - t0 > timeoutMs) throw new Error(`timed out: ${JSON.stringify(s)}`);
    await sleep(50);
  }
}

const firsts = [], assets = [];
let build = null;
for (let i = 0; i < 3; i++) {
  const page = await newPage();
  await page.goto(`${base}?keys=2%201${extra}`);
  await page.click('#intro');
  const s = await until(page, (x) => x.firstFrameMs !== null, 20000);
  firsts.push(s.firstFrameMs);
  build = s.build;
  assets.push(s.assetMs);
  await page.close();
}
// What the page itself fetches for its first frame (not the service worker's caching after it,
// nor the manifest and its icons, which the browser fetches when it installs the app).
const pageFiles = [...served.keys()].filter((f) => /^(index\.html|page\.js|picture\.js|icon-32\.png|neonlagoon.*)$/.test(f)).sort();
let raw = 0, sent = 0;
for (const f of pageFiles) {
  raw += statSync(join(dir, f)).size;
  sent += served.get(f)[0];
  console.log(`${f.padEnd(22)} ${String(statSync(join(dir, f)).size).padStart(9)} bytes, sent ${String(served.get(f)[0]).padStart(8)} (${served.get(f)[1]})`);
}
console.log(`${useFirefox ? 'Firefox' : 'Chromium'} ran ${build}; transfer of what it fetched: ${(raw / 1024).toFixed(0)} KiB uncompressed, ${(sent / 1024).toFixed(0)} KiB as served`);
console.log(`page load to first frame: ${median(firsts).toFixed(0)} ms (runs: ${firsts.map((x) => x.toFixed(0)).join(', ')}), of which making the asset file ${median(assets).toFixed(0)} ms`);

if (process.env.NL_BENCH_TRANSFER_ONLY) {
  await browser.close();
  server.close();
  process.exit(0);
}
const pacings = [];
for (const scene of [3, 8, 10]) {
  const runs = [];
  for (let i = 0; i < 3; i++) {
    const page = await newPage({ width: 1280, height: 1000 });
    await page.goto(`${base}?keys=2%201&start=S${scene}${extra}`);
    await page.click('#intro');
    await until(page, (x) => x.scene === scene, 120000);
    await sleep(500);
    const a = await state(page);
    const t0 = await page.evaluate(() => performance.now());
    await sleep(4000);
    const b = await state(page);
    const t1 = await page.evaluate(() => performance.now());
    if (b.scene !== scene) console.log(`  (S${scene} ended during the measurement: S${b.scene})`);
    runs.push((b.busyMs - a.busyMs) / (t1 - t0));
    pacings.push(await page.evaluate(() => window.neonlagoon.pacing()));
    const per = (x) => (x / (t1 - t0)).toFixed(4);
    // (Where a worker draws the picture, its time too: it is not the page's.)
    const worker = b.drawMs > a.drawMs ? `, the picture's worker ${per(b.drawMs - a.drawMs)} s/s` : '';
    console.log(`  S${scene}: present ${per(b.presentMs - a.presentMs)} s/s${worker}, ${b.presents - a.presents} presents, ${b.refreshes - a.refreshes} refreshes`);
    if (flags.has('--parts')) {
      const d = Object.fromEntries(['put', 'draw', 'resume', 'rendering'].map((k) => [k, b.parts[k] - a.parts[k]]));
      const present = b.presentMs - a.presentMs;
      console.log(`    putImageData ${per(d.put)}, drawImage ${per(d.draw)}, the rest of presenting ${per(present - d.put - d.draw)},` +
        ` back from the refresh wait ${per(d.resume)}, emulation ${per(b.busyMs - a.busyMs - present - d.resume)} s/s;` +
        ` not counted: the browser's rendering ${per(d.rendering)} s/s`);
    }
    await page.close();
  }
  console.log(`S${scene}: ${median(runs).toFixed(3)} s busy per displayed second (runs: ${runs.map((x) => x.toFixed(3)).join(', ')})`);
}
const p = pacings.reduce((acc, x) => ({ presented: acc.presented + x.presented, dropped: acc.dropped + x.dropped,
  longestDropRun: Math.max(acc.longestDropRun, x.longestDropRun) }), { presented: 0, dropped: 0, longestDropRun: 0 });
console.log(`refresh mapping over the runs: ${p.presented} frames presented, ${p.dropped} dropped (${(100 * p.dropped / (p.presented + p.dropped)).toFixed(1)}%), at most ${p.longestDropRun} in a row`);
await browser.close();
server.close();
