// The system's browsers (Debian's packages), found on PATH or named by a setting: Chromium for
// Playwright, Firefox ESR for puppeteer-core over WebDriver BiDi.
import { existsSync } from 'node:fs';
import { join } from 'node:path';

function onPath(names) {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of names) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  return null;
}

export function findChromium() {
  const p = process.env.NL_CHROMIUM || onPath(['chromium', 'chromium-browser']);
  if (p) return p;
  throw new Error('no chromium on PATH (Debian package chromium; scripts/setup.sh --with-test-tools installs it)');
}

// Flags for this machine: nothing fetched from elsewhere (Playwright itself runs it without the
// sandbox).
export const chromiumArgs = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run'];

// Debian's firefox-esr (NL_FIREFOX names another), or null.
export function findFirefox() {
  return process.env.NL_FIREFOX || onPath(['firefox-esr', 'firefox']);
}
