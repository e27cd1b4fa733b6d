// The system's Chromium (Debian's package), found on PATH.
import { existsSync } from 'node:fs';
import { join } from 'node:path';

export function findChromium() {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error('no chromium on PATH (Debian package chromium; scripts/setup.sh --with-test-tools installs it)');
}
