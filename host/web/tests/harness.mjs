// What the page's tests share in either browser (Playwright's and puppeteer's pages both have
// evaluate): the page's folder or a skip, the page's own state, waiting on it, and what its
// canvas shows.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

const kSkip = 77;  // ctest's SKIP_RETURN_CODE

// NL_WEB_DIR, or the whole file skips while the page is not built.
export function pageFolder() {
  const webDir = process.env.NL_WEB_DIR;
  if (!webDir || !existsSync(join(webDir, 'index.html'))) {
    console.log(`the page is not built (${webDir}/index.html): build it with scripts/web.sh --build-only`);
    process.exit(kSkip);
  }
  return webDir;
}
export function skip(why) {
  console.log(why);
  process.exit(kSkip);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const state = (page) => page.evaluate(() => ({ ...window.neonlagoon, messages: [...window.neonlagoon.messages] }));
export async function until(page, what, check, timeoutMs = 60000) {
  const t0 = Date.now();
  for (;;) {
    const s = await state(page);
    if (check(s)) return s;
    if (Date.now() - t0 > timeoutMs) assert.fail(`timed out waiting for ${what}: ${JSON.stringify(s)}`);
    await sleep(100);
  }
}

// Colours in the canvas's 4:3 area: how many pixels are not black, and how many distinct colours.
export const canvasFigures = (page) => page.evaluate(() => {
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
