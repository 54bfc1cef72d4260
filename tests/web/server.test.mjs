// The page's server (scripts/serve-web.mjs) on a site of its own making: it serves the site's
// files and nothing else, answers only to its loopback address, and closes every file it
// opened, whether a download finishes, is abandoned or fails.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { kSiteFiles, startServer } from '../../scripts/serve-web.mjs';

function request(url, { method = 'GET', host } = {}) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const req = http.request({ host: u.hostname, port: u.port, path: u.pathname + u.search, method,
                               headers: host ? { Host: host } : {} }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers,
                                    body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

// Starts a download and drops it as soon as the first bytes arrive.
function abortedDownload(url) {
  return new Promise((resolve) => {
    const req = http.get(url, (res) => {
      res.once('data', () => { req.destroy(); resolve(); });
      res.on('error', () => {});
    });
    req.on('error', () => resolve());
  });
}

function openFiles() {
  return fs.readdirSync('/proc/self/fd').length;
}

describe('the page server', { skip: fs.existsSync('/proc/self/fd') ? false : 'no /proc/self/fd' }, () => {
  let dir, outside, server, url;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qvx-serve-'));
    outside = fs.mkdtempSync(path.join(os.tmpdir(), 'qvx-outside-'));
    const site = path.join(dir, 'site');
    fs.mkdirSync(site);
    for (const name of kSiteFiles) fs.writeFileSync(path.join(site, name), `${name}\n`);
    // A wasm large enough that an abandoned download is abandoned mid-file.
    fs.writeFileSync(path.join(site, 'qvx-intro.wasm'), Buffer.alloc(4 << 20, 7));
    fs.writeFileSync(path.join(outside, 'secret.txt'), 'outside\n');
    fs.writeFileSync(path.join(site, 'stray.txt'), 'left behind\n');
    fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(site, 'link.txt'));
    // A site file that is a symlink to a file outside: not followed either.
    fs.rmSync(path.join(site, 'page.js'));
    fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(site, 'page.js'));
    ({ server, url } = await startServer(site, 0));
  });
  after(async () => {
    await new Promise((resolve) => server.close(resolve));
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(outside, { recursive: true, force: true });
  });

  test('serves the site files, and nothing that is not one or is a link', async () => {
    const cases = [
      ['', 200, 'index.html\n'],
      ['index.html', 200, 'index.html\n'],
      ['sound-worklet.js?x=1', 200, 'sound-worklet.js\n'],
      ['page.js', 404, null],          // a symlink, even with a site file's name
      ['link.txt', 404, null],         // a symlink
      ['stray.txt', 404, null],        // a file the build does not write
      ['%2e%2e/site/index.html', 404, null],
      ['sub/index.html', 404, null],
      ['%zz', 404, null],
    ];
    for (const [at, status, body] of cases) {
      const res = await request(url + at);
      assert.equal(res.status, status, at);
      if (body !== null) assert.equal(res.body.toString(), body, at);
      assert.doesNotMatch(res.body.toString(), /outside|left behind/, at);
    }
    const wasm = await request(url + 'qvx-intro.wasm');
    assert.equal(wasm.headers['content-type'], 'application/wasm');
    assert.equal(wasm.body.length, 4 << 20);
  });

  test('answers other methods with 405 and a foreign Host with 403', async () => {
    const port = new URL(url).port;
    const cases = [
      [{ method: 'POST' }, 405], [{ method: 'PUT' }, 405], [{ method: 'DELETE' }, 405],
      [{ method: 'HEAD' }, 200],
      [{ host: `localhost:${port}` }, 200], [{ host: `127.0.0.1:${port}` }, 200],
      [{ host: `attacker.example:${port}` }, 403], [{ host: '127.0.0.1:1' }, 403],
      [{ host: `127.0.0.1.attacker.example:${port}` }, 403],
    ];
    for (const [options, status] of cases) {
      const res = await request(url + 'index.html', options);
      assert.equal(res.status, status, JSON.stringify(options));
      if (status === 405) assert.equal(res.headers.allow, 'GET, HEAD');
    }
  });

  test('2,000 abandoned downloads leave the open files where they started', async () => {
    await request(url + 'index.html');  // the server's own first-use files
    const before = openFiles();
    for (let i = 0; i < 2000; i += 50) {
      await Promise.all(Array.from({ length: 50 }, () => abortedDownload(url + 'qvx-intro.wasm')));
    }
    // The server sees each abandoned socket close soon after; wait for that, not for a time.
    let now = openFiles();
    for (let tries = 0; now > before && tries < 200; ++tries) {
      await new Promise((resolve) => setTimeout(resolve, 25));
      now = openFiles();
    }
    assert.ok(now <= before, `open files: ${before} before, ${now} after`);
  });
});
