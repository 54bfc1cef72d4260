// What the page tests share: the browser, the page's server, the native headless host, and a
// PNG reader for its screenshots.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { startServer } from '../../scripts/serve-web.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '../..');
export const webDir = process.env.QVX_WEB_DIR || path.join(sourceDir, 'build-web');
export const introBinary = process.env.QVX_INTRO_BINARY || path.join(sourceDir, 'build/qvx-intro');

// Chromium: $QVX_CHROMIUM, or the first of the usual names on PATH.
export function findChromium() {
  if (process.env.QVX_CHROMIUM) return process.env.QVX_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}

// What the machine lacks for these tests, or null.
export function missingPieces() {
  const missing = [];
  if (!findChromium()) missing.push('chromium (set QVX_CHROMIUM or put it on PATH)');
  if (!fs.existsSync(path.join(webDir, 'qvx-intro.wasm'))) missing.push(`${webDir} (make web)`);
  if (!fs.existsSync(introBinary)) missing.push(`${introBinary} (make build)`);
  return missing.length ? missing.join(', ') : null;
}

export async function launch() {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const { server, url } = await startServer(webDir, 0);
  return {
    browser,
    url,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A page of the intro with its errors collected.
export async function openPage(site, query, contextOptions = {}) {
  const context = await site.browser.newContext({ viewport: { width: 1100, height: 880 }, ...contextOptions });
  const page = await context.newPage();
  // Page errors, and failed loads but the icon that a phone's browser asks for by itself.
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('requestfinished', async (request) => {
    const response = await request.response();
    if (response && response.status() >= 400 && !request.url().endsWith('/favicon.ico'))
      errors.push(`${response.status()} ${request.url()}`);
  });
  page.on('requestfailed', (request) => errors.push(`failed: ${request.url()}`));
  await page.goto(site.url + query);
  await page.waitForFunction(() => window.qvx && (window.qvx.ready || window.qvx.error));
  const error = await page.evaluate(() => window.qvx.error);
  if (error) throw new Error(error);
  return { context, page, errors };
}

export function qvxState(page) {
  return page.evaluate(() => ({ ...window.qvx, keys: window.qvx.refreshKeys() }));
}

export function waitFor(page, predicate, arg, timeout = 60000) {
  return page.waitForFunction(predicate, arg, { timeout, polling: 'raf' });
}

// The canvas now: {frame, width, height, rgba: Buffer}.
export async function grab(page) {
  const g = await page.evaluate(() => window.qvx.grab());
  return { ...g, rgba: Buffer.from(g.rgba, 'base64') };
}

// ---- Keys back into a key script -------------------------------------------------------
const kKeyNames = new Map([
  ['1c:0', 'enter'], ['01:0', 'esc'], ['39:0', 'space'], ['48:1', 'up'], ['50:1', 'down'],
]);

// The keys the machine received as a key script: each press with its hold up to its release.
export function keysToScript(keys) {
  const entries = [];
  const open = new Map();
  for (const k of keys) {
    const id = `${k.code.toString(16).padStart(2, '0')}:${k.e0 ? 1 : 0}`;
    if (!kKeyNames.has(id)) throw new Error(`no key name for ${id}`);
    if (!k.release) {
      open.set(id, entries.length);
      entries.push({ frame: k.frame, name: kKeyNames.get(id), hold: null });
    } else if (open.has(id)) {
      const e = entries[open.get(id)];
      e.hold = k.frame - e.frame;
      open.delete(id);
    }
  }
  return entries.map((e) => {
    if (e.hold === null || e.hold < 1) throw new Error(`key ${e.name} at ${e.frame}: hold ${e.hold}`);
    return `${e.frame}:${e.name}+${e.hold}`;
  }).join(' ');
}

// ---- The native headless host ----------------------------------------------------------
// Runs it with `args` and screenshots at `frames`, to the last of them at most, on a drive C:
// of its own (another run may hold the default one); returns {code, pictures: Map frame ->
// image}.
export function runHeadless(args, frames) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qvx-web-test-'));
  try {
    const drive = path.join(dir, 'drive-c');
    fs.mkdirSync(drive);
    const shots = frames.flatMap((f) => ['--screenshot', `${f}:${path.join(dir, `${f}.png`)}`]);
    let code = 0;
    try {
      const last = String(Math.max(...frames) + 1);
      execFileSync(introBinary, ['--headless', '--max-frames', last, '--drive-c', drive, ...args,
                                 ...shots],
                   { stdio: 'pipe', timeout: 120000 });
    } catch (e) {
      if (typeof e.status !== 'number') throw e;
      code = e.status;
    }
    const pictures = new Map(frames.map((f) => [f, readPng(path.join(dir, `${f}.png`))]));
    return { code, pictures };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// An 8-bit RGB or RGBA PNG, as RGBA: {width, height, rgba: Buffer}.
export function readPng(file) {
  const bytes = fs.readFileSync(file);
  let width = 0, height = 0, colour = 0;
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      colour = body[9];
      if (body[8] !== 8 || (colour !== 2 && colour !== 6) || body[12] !== 0)
        throw new Error(`${file}: only 8-bit RGB or RGBA without interlace`);
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const channels = colour === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? rows[y * stride + x - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rows[y * stride + x] = v & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    rgba[i * 4] = rows[i * channels];
    rgba[i * 4 + 1] = rows[i * channels + 1];
    rgba[i * 4 + 2] = rows[i * channels + 2];
    rgba[i * 4 + 3] = channels === 4 ? rows[i * channels + 3] : 255;
  }
  return { width, height, rgba };
}

// How many pixels differ between a canvas grab and a native picture (all of them when the
// sizes differ).
export function differingPixels(grabbed, native) {
  if (grabbed.width !== native.width || grabbed.height !== native.height)
    return Math.max(grabbed.width * grabbed.height, native.width * native.height);
  let n = 0;
  for (let i = 0; i < grabbed.rgba.length; i += 4) {
    if (grabbed.rgba[i] !== native.rgba[i] || grabbed.rgba[i + 1] !== native.rgba[i + 1] ||
        grabbed.rgba[i + 2] !== native.rgba[i + 2]) ++n;
  }
  return n;
}
