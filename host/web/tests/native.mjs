// The native program's frame hashes for the same run, to compare the page's with.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

// The lines of --frame-hashes for these options (and the scenes' start lines of the trace).
export function nativeRun(native, work, options, name = 'native') {
  if (!native || !existsSync(native)) throw new Error(`the native program ${native}`);
  const hashes = join(work, `${name}-hashes.txt`);
  const trace = join(work, `${name}-trace.txt`);
  execFileSync(native, ['--headless', ...options, '--frame-hashes', hashes, '--trace', trace, '--trace-events', 'scene'],
    { cwd: dirname(native), stdio: 'ignore' });
  return { lines: readFileSync(hashes, 'utf8').trim().split('\n').filter(Boolean), scenes: readFileSync(trace, 'utf8') };
}
