// A CPU profile of the page during one scene in headless Chromium (a measuring aid, not a test):
// self time by function over 4 s, summed into the emulation, the frame's way to the canvas, the
// exceptions' JavaScript trampolines and Asyncify's JavaScript. Function names need a build linked
// with --profiling-funcs, e.g. a copy of the wasm preset configured with
// -DCMAKE_EXE_LINKER_FLAGS=--profiling-funcs. Usage: node host/web/tests/profile.mjs DIR [SCENE [QUERY]]
import { chromium } from 'playwright-core';
import { serve } from '../serve.mjs';
import { findChromium } from './chromium.mjs';

const dir = process.argv[2] || 'build/wasm/web';
const scene = Number(process.argv[3] || 8);
const extra = process.argv[4] ? `&${process.argv[4]}` : '';
const server = await serve(dir, 0);
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await chromium.launch({ executablePath: findChromium() });
const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
await page.goto(`${base}?keys=2%201&start=S${scene}${extra}`);
await page.click('#intro');
while ((await page.evaluate(() => window.neonlagoon.scene)) !== scene) await page.waitForTimeout(100);
await page.waitForTimeout(500);
const cdp = await page.context().newCDPSession(page);
await cdp.send('Profiler.enable');
await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
const state = () => page.evaluate(() => ({ ...window.neonlagoon }));
const a = await state();
await cdp.send('Profiler.start');
await page.waitForTimeout(4000);
const { profile } = await cdp.send('Profiler.stop');
const b = await state();
await browser.close();
server.close();

const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
const self = new Map();
profile.samples.forEach((id, i) => {
  const f = nodes.get(id).callFrame;
  const name = `${f.functionName || '(anonymous)'} [${f.url.split('/').pop()}]`;
  self.set(name, (self.get(name) || 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000);
});
const parts = [
  ['idle', /^\(idle\)/],
  ['outside JavaScript and WebAssembly', /^\(program\)|^\(garbage/],
  ['frame to canvas', /PageScreen::(OnFrame|Keep|Present)|KeepFrame|memcpy|putImageData|drawImage|ImageData|\[page\.js\]|requestAnimationFrame/],
  ['exception trampolines', /^invoke_|wasm-to-js|js-to-wasm|dynCall_|legalstub|legalfunc|ret\.<computed>/],
  ['Asyncify JavaScript', /handleSleep|handleAsync|doRewind|allocateData|maybeStopUnwind/],
  ['other JavaScript', /\.js\]$|\[\]$/],
  ['emulation and show (WebAssembly)', /./],
];
const sums = new Map(parts.map(([p]) => [p, 0]));
for (const [name, ms] of self) {
  const [part] = parts.find(([, re]) => re.test(name));
  sums.set(part, sums.get(part) + ms);
}
const wall = (profile.endTime - profile.startTime) / 1000;
console.log(`S${scene} (${b.build}): ${wall.toFixed(0)} ms profiled; the page counted ${(b.busyMs - a.busyMs).toFixed(0)} ms busy, ${(b.presentMs - a.presentMs).toFixed(0)} ms presenting`);
for (const [p, ms] of sums) console.log(`${ms.toFixed(1).padStart(8)} ms  ${p}`);
console.log('hottest functions (self time):');
for (const [name, ms] of [...self].sort((x, y) => y[1] - x[1]).slice(0, 25)) console.log(`${ms.toFixed(1).padStart(8)} ms  ${name}`);
