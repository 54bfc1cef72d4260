#!/usr/bin/env node
// Serves the web build (build-web/) on 127.0.0.1 and prints its address.
// Usage: scripts/serve-web.mjs [DIR] [PORT]   (PORT 0: any free port; default 8080)
//
// It serves the site's own files and nothing else: the names in kSiteFiles, each a regular
// file right in DIR, opened without following a symbolic link. Anything else is a 404, a
// method other than GET and HEAD a 405, and a request whose Host is not this loopback address
// (a page elsewhere that points a name of its own at 127.0.0.1) a 403. A download that the
// browser abandons, or a file that fails while it is read, closes its file at once.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pipeline } from 'node:stream';
import { fileURLToPath } from 'node:url';

// What the web build writes (host/web/CMakeLists.txt).
export const kSiteFiles = ['index.html', 'page.js', 'sound-worklet.js', 'qvx-intro.js',
                           'qvx-intro.wasm'];

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
};
const kLoopbackHosts = new Set(['127.0.0.1', 'localhost', '[::1]']);

function plain(res, status, text, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', ...headers });
  res.end(text + '\n');
}

export function startServer(dir, port = 0) {
  const root = fs.realpathSync(dir);
  const server = http.createServer((req, res) => {
    const { port: listening } = server.address();
    const host = String(req.headers.host || '');
    const colon = host.lastIndexOf(':');
    const hostName = colon > host.lastIndexOf(']') ? host.slice(0, colon) : host;
    const hostPort = colon > host.lastIndexOf(']') ? Number(host.slice(colon + 1)) : 80;
    if (!kLoopbackHosts.has(hostName.toLowerCase()) || hostPort !== listening) {
      plain(res, 403, 'this server answers only to its loopback address');
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      plain(res, 405, 'only GET and HEAD', { Allow: 'GET, HEAD' });
      return;
    }
    let name = null;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname).slice(1) || 'index.html';
    } catch {}
    if (!kSiteFiles.includes(name)) {
      plain(res, 404, 'not found');
      return;
    }
    fs.open(path.join(root, name), fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW, (error, fd) => {
      if (error) {
        plain(res, 404, 'not found');
        return;
      }
      fs.fstat(fd, (statError, st) => {
        if (statError || !st.isFile()) {
          fs.close(fd, () => {});
          plain(res, 404, 'not found');
          return;
        }
        res.writeHead(200, {
          'Content-Type': kTypes[path.extname(name)] || 'application/octet-stream',
          'Content-Length': st.size,
          'Cache-Control': 'no-cache',
        });
        if (req.method === 'HEAD' || st.size === 0) {
          fs.close(fd, () => {});
          res.end();
          return;
        }
        // pipeline closes the file when the response ends, fails or is abandoned.
        pipeline(fs.createReadStream(null, { fd, end: st.size - 1 }), res, (e) => {
          if (e && !res.destroyed) res.destroy();
        });
      });
    });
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
