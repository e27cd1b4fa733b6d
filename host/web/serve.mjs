// A plain static file server for the page's folder, on 127.0.0.1 only: the files and their
// types, and where the build wrote a precompressed copy beside a file (FILE.br, FILE.gz) that
// copy, with its Content-Encoding, to a browser that accepts it. Every answer has an ETag and
// Cache-Control: no-cache, so a browser keeps what it fetched and asks again whether it changed.
// Usage: node serve.mjs DIR [PORT]  (PORT in use: the next free one; 0: any free port). Prints
// the address when it listens.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm', '.dat': 'application/octet-stream', '.css': 'text/css; charset=utf-8',
  '.png': 'image/png', '.json': 'application/json', '.webmanifest': 'application/manifest+json',
};

// The encodings a request accepts, by its Accept-Encoding (q=0 refuses one).
function accepted(header = '') {
  const ok = new Set();
  for (const part of header.split(',')) {
    const [name, ...rest] = part.trim().toLowerCase().split(';');
    const q = rest.map((p) => p.trim()).find((p) => p.startsWith('q='));
    if (name && !(q && Number(q.slice(2)) === 0)) ok.add(name);
  }
  return ok;
}

async function fileOf(path) {
  try {
    const s = await stat(path);
    return s.isFile() ? s : null;
  } catch {
    return null;
  }
}

export function serve(dir, port = 0, host = '127.0.0.1') {
  const root = resolve(dir);
  const server = createServer(async (req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (path.endsWith('/')) path += 'index.html';
    const file = normalize(join(root, path));
    if (file !== root && !file.startsWith(root + sep)) {
      res.writeHead(403).end();
      return;
    }
    const plain = await fileOf(file);
    if (!plain) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    // The precompressed copy the browser takes, if the build wrote one as new as the file.
    const ok = accepted(req.headers['accept-encoding']);
    let body = file, encoding = null, info = plain;
    for (const [name, ending] of [['br', '.br'], ['gzip', '.gz']]) {
      if (!ok.has(name)) continue;
      const copy = await fileOf(file + ending);
      // (brotli gives its copy the file's own time, to the second.)
      if (copy && Math.floor(copy.mtimeMs / 1000) >= Math.floor(plain.mtimeMs / 1000)) {
        body = file + ending;
        encoding = name;
        info = copy;
        break;
      }
    }
    const etag = `"${info.size.toString(16)}-${Math.floor(info.mtimeMs).toString(16)}${encoding ? `-${encoding}` : ''}"`;
    const headers = {
      'Content-Type': types[extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-cache',
      ETag: etag,
      Vary: 'Accept-Encoding',
    };
    if (encoding) headers['Content-Encoding'] = encoding;
    if (req.headers['if-none-match'] === etag) {
      res.writeHead(304, headers).end();
      return;
    }
    try {
      const bytes = await readFile(body);
      res.writeHead(200, { ...headers, 'Content-Length': bytes.length });
      res.end(req.method === 'HEAD' ? undefined : bytes);
    } catch {
      res.writeHead(500, { 'Content-Type': 'text/plain' }).end('cannot read the file\n');
    }
  });
  return new Promise((ok, fail) => {
    const tryPort = (p) => {
      server.once('error', (err) => {
        if (err.code === 'EADDRINUSE' && p !== 0 && p < 65535) tryPort(p + 1);
        else fail(err);
      });
      server.listen(p, host, () => ok(server));
    };
    tryPort(port);
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [dir, port] = process.argv.slice(2);
  if (!dir) {
    console.error('usage: node serve.mjs DIR [PORT]');
    process.exit(2);
  }
  const server = await serve(dir, port === undefined ? 8000 : Number(port));
  console.log(`Neon Lagoon in the browser: http://127.0.0.1:${server.address().port}/  (Ctrl+C stops)`);
}
