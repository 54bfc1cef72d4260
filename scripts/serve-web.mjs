#!/usr/bin/env node
// Serves a folder (the web build, build-web/) on 127.0.0.1 and prints its address.
// Usage: scripts/serve-web.mjs [DIR] [PORT]   (PORT 0: any free port; default 8080)
// Only files inside DIR are served; anything else, or a path with "..", is a 404.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
};

export function startServer(dir, port = 0) {
  const root = fs.realpathSync(dir);
  const server = http.createServer((req, res) => {
    let file = null;
    try {
      const urlPath = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
      if (!urlPath.split('/').includes('..')) {
        const wanted = path.join(root, urlPath.endsWith('/') ? urlPath + 'index.html' : urlPath);
        const real = fs.realpathSync(wanted);
        if ((real === root || real.startsWith(root + path.sep)) && fs.statSync(real).isFile()) {
          file = real;
        }
      }
    } catch {
      file = null;
    }
    if (!file || (req.method !== 'GET' && req.method !== 'HEAD')) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found\n');
      return;
    }
    res.writeHead(200, {
      'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-cache',
    });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      resolve({ server, url: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] || 'build-web';
  const port = Number(process.argv[3] ?? 8080);
  if (!fs.existsSync(path.join(dir, 'index.html'))) {
    console.error(`serve-web: ${dir}/index.html is missing; run make web first`);
    process.exit(2);
  }
  startServer(dir, port).then(({ url }) => {
    console.log(`serve-web: the intro is at ${url} (Ctrl+C stops)`);
  }, (e) => {
    console.error(`serve-web: ${e.message}`);
    process.exit(1);
  });
}
