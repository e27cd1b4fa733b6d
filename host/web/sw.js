// The page offline: on the first visit this worker caches the page's files, each checked against
// the digest the build wrote here, in a cache named by the build's content key. A new build is a
// new worker with a new cache, which takes over only when no page of the old build is open (or
// the page asks before its show starts); the old cache is then deleted whole. So the files one
// page runs on are always of one build.
'use strict';

const BUILD = '@BUILD@';
const FILES = {
  // @FILES@
};
const CACHE = `neonlagoon-${BUILD}`;
const PROGRAM = /^neonlagoon(-jspi)?\.(js|wasm)$/;

const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');

// Fetches a file of this build and caches it; refuses one whose bytes are another build's.
async function keep(cache, name) {
  const response = await fetch(name, { cache: 'no-cache' });
  if (!response.ok) throw new Error(`${name}: ${response.status}`);
  const bytes = await response.arrayBuffer();
  if (hex(await crypto.subtle.digest('SHA-256', bytes)) !== FILES[name]) throw new Error(`${name} is not of build ${BUILD}`);
  const copy = new Response(bytes, { headers: { 'Content-Type': response.headers.get('Content-Type') || 'application/octet-stream' } });
  await cache.put(name, copy.clone());
  return copy;
}

self.addEventListener('install', (event) => {
  // The page names the program build it runs (?build=neonlagoon-jspi): that one is cached with
  // the page, the other only if a page of this build fetches it.
  const build = new URL(self.location.href).searchParams.get('build');
  const wanted = Object.keys(FILES).filter((f) => !PROGRAM.test(f) || f.startsWith(`${build}.`));
  event.waitUntil(caches.open(CACHE).then((cache) => Promise.all(wanted.map((f) => keep(cache, f)))));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((names) =>
    Promise.all(names.filter((n) => n.startsWith('neonlagoon-') && n !== CACHE).map((n) => caches.delete(n)))));
});

self.addEventListener('message', (event) => {
  if (event.data === 'activate') self.skipWaiting();
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const scope = new URL(self.registration.scope);
  const url = new URL(request.url);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return;
  let name = url.pathname.slice(scope.pathname.length);
  if (name === '') name = 'index.html';
  if (!(name in FILES)) return;
  event.respondWith(caches.open(CACHE).then(async (cache) => (await cache.match(name)) || keep(cache, name)));
});
