// The intro's web page in headless Chromium: the whole walk with the keyboard, its pictures
// against the native headless host's for the same keys, its sound, the silent card, the key
// script option, the bounded catch-up after a stall, and taps.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';

import {
  differingPixels, grab, keysToScript, launch, missingPieces, openPage, qvxState, runHeadless,
  waitFor, webDir,
} from './support.mjs';

const docsDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../docs');

const missing = missingPieces();
if (missing) console.log(`# skipping the web page tests: missing ${missing}`);

const kAudioRate = 44100;
const kFrameRate = 35043 / 500;  // mode 13h

// Holds a key for `ms` milliseconds, long enough to land in a later frame than the press.
async function hold(page, key, ms = 150) {
  await page.keyboard.down(key);
  await page.waitForTimeout(ms);
  await page.keyboard.up(key);
}

// Grabs the canvas once the machine has reached `frame`.
async function grabAt(page, frame) {
  await waitFor(page, (f) => window.qvx.shownFrame >= f, frame);
  return grab(page);
}

// Each grab is pixel for pixel the native host's screenshot of its frame.
function assertSameAsHeadless(grabs, args) {
  const native = runHeadless(args, grabs.map((g) => g.frame));
  for (const g of grabs) {
    const n = native.pictures.get(g.frame);
    assert.equal(`${g.width}x${g.height}`, `${n.width}x${n.height}`, `frame ${g.frame}: size`);
    assert.equal(differingPixels(g, n), 0, `frame ${g.frame} (${g.label}): pixels differ`);
  }
  return native;
}

// Over `ms` of wall time: machine frames and sound frames a second, and the loudest RMS.
function measure(page, ms) {
  return page.evaluate((ms) => new Promise((resolve) => {
    const q = window.qvx;
    const t0 = performance.now(), f0 = q.frame, s0 = q.soundFrames, b0 = q.busyMs;
    let loudest = 0;
    const timer = setInterval(() => { loudest = Math.max(loudest, q.sound.rms); }, 50);
    setTimeout(() => {
      clearInterval(timer);
      const seconds = (performance.now() - t0) / 1000;
      resolve({ fps: (q.frame - f0) / seconds, soundRate: (q.soundFrames - s0) / seconds,
                msPerFrame: (q.busyMs - b0) / Math.max(1, q.frame - f0),
                loudest, underruns: q.sound.underruns, state: q.sound.state, rate: q.sound.rate });
    }, ms);
  }), ms);
}

describe('the web page', { skip: missing ? `missing ${missing}` : false }, () => {
  let site;
  before(async () => { site = await launch(); });
  after(async () => { if (site) await site.close(); });

  test('walks the whole intro with the keyboard, as the native host draws it, with sound',
       async () => {
    const { context, page, errors } = await openPage(site, '');
    await page.mouse.click(550, 400);  // the gesture that lets the sound start
    const grabs = [];
    grabs.push({ label: 'panel', ...(await grabAt(page, 40)) });
    assert.equal((await qvxState(page)).mode, 'text');

    await hold(page, 'Enter');
    await waitFor(page, () => window.qvx.mode === '13h');
    const showStart = (await qvxState(page)).frame;
    grabs.push({ label: 'reveal', ...(await grabAt(page, showStart + 80)) });

    const sound = await measure(page, 5000);
    console.log(`in Chromium: ${sound.fps.toFixed(2)} frames/s, sound ${sound.soundRate.toFixed(0)}` +
                ` frames/s at a context rate of ${sound.rate} Hz, loudest RMS ${sound.loudest.toFixed(3)},` +
                ` ${sound.underruns} underruns, ${sound.msPerFrame.toFixed(2)} ms of work a frame`);
    assert.equal(sound.state, 'running');
    assert.equal(sound.rate, kAudioRate);
    assert.ok(sound.loudest > 0.02, `the show is audible: RMS ${sound.loudest}`);
    assert.ok(Math.abs(sound.soundRate / kAudioRate - 1) < 0.02, `sound at ${sound.soundRate}/s`);
    assert.ok(Math.abs(sound.fps / kFrameRate - 1) < 0.02, `frames at ${sound.fps}/s`);

    grabs.push({ label: 'page', ...(await grabAt(page, showStart + 156 + 300)) });
    const during = await qvxState(page);
    assert.equal(during.handoff.maxBytes, 65535);
    assert.ok(during.handoff.present, 'the hand-off file is there during the show');

    await hold(page, 'Escape');
    await waitFor(page, () => window.qvx.ended);
    const end = await qvxState(page);
    grabs.push({ label: 'prompt', ...(await grabAt(page, end.frame + 20)) });
    assert.equal(end.exitCode, 0);
    assert.match(end.stdout, /\[1OO%_ASM_by_VaLDoR_of_qVx!\]/);
    assert.equal((await qvxState(page)).handoff.present, false, 'the hand-off file is gone');
    assert.deepEqual(end.errors, []);
    assert.deepEqual(errors, []);

    const script = keysToScript(end.keys);
    console.log(`keys as received: ${script}; grabs at ${grabs.map((g) => `${g.label} ${g.frame}`).join(', ')}`);
    const native = assertSameAsHeadless(grabs, ['--keys', script]);
    assert.equal(native.code, 0);
    await context.close();
  });

  test('?card=none plays silently, and ?keys= reproduces the headless run', async () => {
    const keys = '20:down 30:down 40:down 50:enter 500:space';
    const { context, page, errors } = await openPage(
      site, `?card=none&keys=${encodeURIComponent(keys)}`);
    await page.mouse.click(550, 400);
    const grabs = [];
    grabs.push({ label: 'menu', ...(await grabAt(page, 45)) });
    await waitFor(page, () => window.qvx.mode === '13h');
    const sound = await measure(page, 1500);
    grabs.push({ label: 'show', ...(await grabAt(page, 400)) });
    await waitFor(page, () => window.qvx.ended);
    const end = await qvxState(page);
    grabs.push({ label: 'prompt', ...(await grabAt(page, end.frame + 10)) });

    assert.equal(sound.state, 'running');
    assert.ok(end.soundFrames > kAudioRate, `the silence is played too: ${end.soundFrames} frames`);
    assert.equal(sound.loudest, 0, 'no card, no sound');
    assert.equal(end.exitCode, 0);
    assert.equal(end.handoff.maxBytes, 0, 'no card, no hand-off file');
    assert.equal(keysToScript(end.keys), '20:down+6 30:down+6 40:down+6 50:enter+6 500:space+6');
    assert.deepEqual(errors, []);
    assertSameAsHeadless(grabs, ['--card', 'none', '--keys', keys]);
    await context.close();
  });

  test('?card=sbpro plays the music, and the mute button and the volume silence it', async () => {
    const { context, page, errors } = await openPage(site, '?card=sbpro&keys=20:enter');
    await page.mouse.click(550, 400);
    await waitFor(page, () => window.qvx.mode === '13h');
    await page.waitForTimeout(1500);
    const loudest = (ms) => page.evaluate((ms) => new Promise((resolve) => {
      let top = 0;
      const timer = setInterval(() => { top = Math.max(top, window.qvx.outputRms()); }, 40);
      setTimeout(() => { clearInterval(timer); resolve(top); }, ms);
    }), ms);
    const playing = await loudest(1000);
    await page.click('#mute');
    await page.waitForTimeout(200);
    const muted = await loudest(500);
    await page.click('#mute');
    await page.locator('#volume').fill('0');
    await page.waitForTimeout(200);
    const volumeZero = await loudest(500);
    await page.locator('#volume').fill('100');
    await page.waitForTimeout(200);
    const again = await loudest(1000);
    assert.ok(playing > 0.02, `the Sound Blaster Pro plays: RMS ${playing}`);
    assert.equal(muted, 0, 'muted');
    assert.equal(volumeZero, 0, 'volume 0');
    assert.ok(again > 0.02, `the sound comes back: RMS ${again}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an address with a wrong option says what is wrong, in words', async () => {
    const cases = [
      ['?card=adlib', /card: unknown card 'adlib'/],
      ['?card=gus%00', /card: unknown card 'gus%00'/],
      ['?t=soon', /t: 'soon' is not a frame/],
    ];
    for (const [query, says] of cases) {
      await assert.rejects(openPage(site, query), says, query.slice(0, 30));
    }
    // A query over the limit, which no server of ours takes in a request line: the page comes
    // from the route, the rest from the server.
    const big = await site.browser.newContext();
    await big.route((u) => u.search.length > 100000, (route) =>
      route.fulfill({ path: path.join(webDir, 'index.html'), contentType: 'text/html' }));
    const bigPage = await big.newPage();
    await bigPage.goto(`${site.url}?keys=${'1:a%20'.repeat(180000)}`);
    await bigPage.waitForFunction(() => window.qvx && window.qvx.error);
    assert.match(await bigPage.evaluate(() => window.qvx.error), /the page reads at most 1,048,576/);
    assert.deepEqual(await bigPage.evaluate(() => window.qvx.errors), []);
    await big.close();
    // An unknown option is said, and the intro plays on.
    const { context, page } = await openPage(site, '?card=none&crad=sb');
    await waitFor(page, () => window.qvx.frame >= 5);
    assert.match(await page.locator('#message').innerText(), /unknown option 'crad'/);
    assert.equal(await page.locator('#message').isVisible(), true);
    await context.close();
  });

  test('a raw + in ?keys= holds the key', async () => {
    const { context, page } = await openPage(site, '?card=none&keys=20:down+9%2040:shift+down');
    await waitFor(page, () => window.qvx.frame >= 50);
    const keys = (await qvxState(page)).keys.map((k) => `${k.frame}:${k.code.toString(16)}${k.release ? 'u' : ''}`);
    assert.deepEqual(keys.sort(), ['20:50', '29:50u', '40:2a', '40:50', '46:2au', '46:50u']);
    await context.close();
  });

  test('the picture fits the viewport in whole steps, smoothly below two, never unevenly', async () => {
    const { context, page } = await openPage(site, '?card=none');
    const measure = () => page.evaluate(() => {
      const box = (id) => {
        const r = document.querySelector(id).getBoundingClientRect();
        return [Math.round(r.width), Math.round(r.height)];
      };
      const c = document.querySelector('#screen');
      return { monitor: box('#monitor'), screen: box('#screen'), scrollWidth: document.documentElement.scrollWidth,
               backing: [c.width, c.height], version: box('#version') };
    });
    const cases = [
      // viewport, whole steps of 1600/3 x 400 or null for a smooth fit, the least it must be
      [[1100, 900], 2, null],
      [[1800, 1300], 3, null],
      [[1280, 800], null, [960, 720]],
      [[390, 844], null, [380, 285]],
    ];
    for (const [[w, h], steps, least] of cases) {
      await page.setViewportSize({ width: w, height: h });
      await page.waitForTimeout(150);
      const m = await measure();
      const label = `${w}x${h}: ${JSON.stringify(m)}`;
      if (steps) assert.deepEqual(m.monitor, [Math.round((steps * 1600) / 3), steps * 400], label);
      if (least) assert.ok(m.screen[0] >= least[0] && m.screen[1] >= least[1], label);
      assert.ok(m.scrollWidth <= w, label);
      assert.ok(m.version[0] > 0, `the version shows: ${label}`);
      // The canvas holds the 720x400 text picture at whole multiples, as big as its box or bigger.
      assert.equal(m.backing[0] % 720, 0, label);
      assert.equal(m.backing[1] % 400, 0, label);
      assert.ok(m.backing[0] >= m.screen[0] && m.backing[1] >= m.screen[1], label);
    }
    await context.close();
  });

  test('after a stall the page catches up a few frames at most', async () => {
    const { context, page } = await openPage(site, '?card=none');
    await waitFor(page, () => window.qvx.frame >= 30);
    const jump = await page.evaluate(() => new Promise((resolve) => {
      const before = window.qvx.frame;
      const until = performance.now() + 1000;
      while (performance.now() < until) {}  // a second without animation frames
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(window.qvx.frame - before)));
    }));
    assert.ok(jump <= 12, `${jump} frames after a one-second stall`);
    assert.ok(jump >= 1, 'the machine goes on after the stall');
    await context.close();
  });

  test('a tap is Enter, the next one Space', async () => {
    const { context, page, errors } = await openPage(site, '', { hasTouch: true, isMobile: true });
    await waitFor(page, () => window.qvx.frame >= 30);
    const box = await page.locator('#monitor').boundingBox();
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    await waitFor(page, () => window.qvx.mode === '13h');
    await waitFor(page, () => window.qvx.frame >= 300);
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    await waitFor(page, () => window.qvx.ended);
    const end = await qvxState(page);
    assert.equal(end.exitCode, 0);
    assert.deepEqual(end.keys.filter((k) => !k.release).map((k) => k.code), [0x1c, 0x39]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  // A session to go about in: down to the silent entry, the show, Space in page 3, the end.
  const kSession = '?card=none&keys=20:down%2030:down%2040:down%2050:enter%202000:space';
  const kMoments = [3, 45, 60, 120, 200, 400, 1000, 1800, 2100, 2350];

  test('seek() shows each frame as the native host draws it, backwards and forwards', async () => {
    const { context, page, errors } = await openPage(site, kSession);
    await page.evaluate(() => window.qvx.pause());
    const grabs = [];
    for (const frame of [...kMoments].reverse()) {
      const g = await page.evaluate((f) => window.qvx.seek(f).then(() => ({
        shown: window.qvx.shownFrame, ms: window.qvx.lastSeekMs, ...window.qvx.grab() })), frame);
      assert.equal(g.shown, frame);
      grabs.push({ label: `seek ${frame} (${g.ms.toFixed(0)} ms)`, ...g, rgba: Buffer.from(g.rgba, 'base64') });
    }
    console.log(`seeks: ${grabs.map((g) => g.label).join(', ')}`);
    assertSameAsHeadless(grabs, ['--card', 'none', '--keys', '20:down 30:down 40:down 50:enter 2000:space']);
    const chapters = (await qvxState(page)).chapters.map((c) => c.name);
    for (const name of ['DOS screen', 'panel', 'slide', 'reveal', 'page 1', 'page 2', 'wipe', 'sign-off'])
      assert.ok(chapters.includes(name), `chapter ${name} in ${chapters}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('seeks by way of keyframes show the frames the native host draws', async () => {
    const { context, page, errors } = await openPage(site, '?card=gus&keys=20:enter');
    await page.evaluate(() => window.qvx.pause());
    const grabs = [];
    for (const frame of [7200, 3600, 5000, 7100, 100, 3501]) {
      const g = await page.evaluate((f) => window.qvx.seek(f).then(() => ({
        ms: window.qvx.lastSeekMs, keyframes: window.qvx.keyframes().count,
        fromKeyframe: window.qvx.lastSeekFromKeyframe, ...window.qvx.grab() })), frame);
      assert.equal(g.frame, frame);
      grabs.push({ label: `seek ${frame} (${g.ms.toFixed(0)} ms, ${g.keyframes} keyframes)`, ...g,
                   rgba: Buffer.from(g.rgba, 'base64') });
    }
    console.log(`keyframe seeks: ${grabs.map((g) => g.label).join(', ')}`);
    assert.ok(grabs[1].keyframes >= 2, 'keyframes were taken on the way to 7,200');
    assert.deepEqual(grabs.slice(1).filter((g) => !g.fromKeyframe).map((g) => g.label), [],
                     'the seeks after the first start from a keyframe');
    assertSameAsHeadless(grabs, ['--keys', '20:enter']);
    // Played on from a restored keyframe, the show goes on as a straight run's does.
    await page.evaluate(() => window.qvx.seek(3600).then(() => window.qvx.play()));
    await waitFor(page, () => window.qvx.shownFrame >= 3700);
    await page.evaluate(() => window.qvx.pause());
    const on = await grab(page);
    assertSameAsHeadless([{ label: 'played on', ...on }], ['--keys', '20:enter']);
    // The sound after a seek by way of a keyframe is the sound after a straight replay.
    const soundAfter = (useKeyframes) => page.evaluate(async (useKeyframes) => {
      const q = window.qvx;
      q.keyframesEnabled = useKeyframes;
      // Past 3,600 first, so that going back there puts back the keyframe at 2,000 (or, with
      // keyframes off, replays from a fresh boot).
      await q.seek(0);
      await q.seek(3700);
      await q.seek(3600);
      if (q.lastSeekFromKeyframe !== useKeyframes) throw new Error(`from a keyframe: ${q.lastSeekFromKeyframe}`);
      q.soundTap = [];
      q.play();
      await new Promise((resolve) => setTimeout(resolve, 1500));
      q.pause();
      const tap = q.soundTap;
      q.soundTap = null;
      q.keyframesEnabled = true;
      const all = new Int16Array(tap.reduce((n, c) => n + c.length, 0));
      let at = 0;
      for (const c of tap) { all.set(c, at); at += c.length; }
      return Array.from(all);
    }, useKeyframes);
    const straight = await soundAfter(false), restored = await soundAfter(true);
    const n = Math.min(straight.length, restored.length);
    assert.ok(n > 44100, `a second of sound or more: ${n / 2} frames`);
    assert.ok(straight.slice(0, n).some((v) => v !== 0), 'the show is audible');
    assert.deepEqual(restored.slice(0, n), straight.slice(0, n), 'the same sound');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a key after going back starts a branch and drops the keyframes of the other one', async () => {
    const { context, page } = await openPage(
      site, '?card=none&keys=20:down%2030:down%2040:down%2050:enter%205000:space');
    await page.evaluate(() => window.qvx.pause());
    await page.evaluate(() => window.qvx.seek(7200));
    assert.equal((await qvxState(page)).ended, true, 'the first branch ends at its Space');
    await page.evaluate(() => window.qvx.seek(3600).then(() => window.qvx.play()));
    await page.keyboard.press('KeyA');  // the Space at 5000 is of the other branch now
    await waitFor(page, () => window.qvx.shownFrame >= 3650);
    await page.evaluate(() => window.qvx.pause());
    const keys = decodeURIComponent((await page.evaluate(() => window.qvx.link())).match(/keys=([^&]*)/)[1]);
    assert.doesNotMatch(keys, /5000:space/);
    const g = await page.evaluate(() => window.qvx.seek(7100).then(() => window.qvx.grab()));
    assert.equal((await qvxState(page)).mode, '13h', 'in this branch the show goes on');
    assertSameAsHeadless([{ label: 'branch', ...g, rgba: Buffer.from(g.rgba, 'base64') }],
                         ['--card', 'none', '--keys', keys]);
    await context.close();
  });

  test('the timeline bar: the scrubber, the step buttons, the clock and the chapters', async () => {
    const { context, page } = await openPage(site, kSession);
    await page.click('#pause');
    await page.locator('#scrub').fill('900');
    await waitFor(page, () => window.qvx.shownFrame === 900);
    const steps = [['#next-frame', 901], ['#next-second', 971], ['#back-second', 901], ['#back-frame', 900]];
    for (const [button, frame] of steps) {
      await page.click(button);
      await waitFor(page, (f) => window.qvx.shownFrame === f, frame);
    }
    assert.equal(await page.locator('#clock').innerText(), 'frame 900 \u00b7 0:12.84');
    assert.equal(await page.locator('#chapter').innerText(), 'page 1');  // page 2 comes a few frames later
    const state = await qvxState(page);
    assert.equal(await page.locator('#chapters span').count(), state.chapters.length);
    assert.equal(state.paused, true, 'stepping leaves it paused');
    await context.close();
  });

  test('a cold ?t= link opens paused on its frame; Copy link reproduces a moment', async () => {
    const { context, page } = await openPage(site, `${kSession}&t=1000`);
    await waitFor(page, () => window.qvx.opened);
    let state = await qvxState(page);
    assert.equal(state.shownFrame, 1000);
    assert.equal(state.paused, true);
    await page.waitForTimeout(300);
    assert.equal((await qvxState(page)).shownFrame, 1000, 'it waits for a gesture');
    const atThousand = await grab(page);
    // The first click plays on; then a key of our own makes a branch, and its link holds it.
    await page.mouse.click(550, 400);
    await waitFor(page, () => window.qvx.shownFrame >= 1100);
    await hold(page, 'Space');
    await waitFor(page, () => window.qvx.ended);
    await page.evaluate(() => window.qvx.pause());
    await page.evaluate(() => window.qvx.seek(window.qvx.shownFrame - 150));
    const link = await page.evaluate(() => window.qvx.link());
    const moment = await grab(page);
    assert.match(link, /[?&]t=\d+/);
    assert.match(link, /keys=[^&]*\+/, 'the holds are written raw');
    assert.match(link, /[?&]v=/);
    const other = await openPage(site, link.slice(site.url.length));
    await waitFor(other.page, () => window.qvx.opened);
    const again = await grab(other.page);
    assert.equal(again.frame, moment.frame);
    assert.equal(differingPixels(again, moment), 0, 'the link shows the same picture');
    assert.equal(differingPixels(atThousand, moment) > 0, true, 'a different moment than the first');
    assert.equal(await other.page.locator('#message').isVisible(), false, 'same version: nothing to say');
    await other.context.close();
    // A link from another release says so.
    const old = await openPage(site, `${kSession}&t=50&v=0.9.0`);
    assert.match(await old.page.locator('#message').innerText(), /made by qvx-intro 0\.9\.0/);
    await old.context.close();
    await context.close();
  });

  test('after the sign-off, Play again starts the intro over', async () => {
    const { context, page } = await openPage(site, '?card=none&keys=20:esc');
    await waitFor(page, () => window.qvx.ended);
    await page.locator('#again').waitFor({ state: 'visible' });
    await page.click('#again');
    await waitFor(page, () => !window.qvx.ended && window.qvx.frame > 0);
    assert.ok((await qvxState(page)).frame < 60);
    await context.close();
  });

  test('hidden, the page stops the machine and goes on where it stopped', async () => {
    const { context, page } = await openPage(site, '?card=none');
    await waitFor(page, () => window.qvx.frame >= 20);
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await setHidden(true);
    const stopped = (await qvxState(page)).frame;
    await page.waitForTimeout(500);
    assert.ok((await qvxState(page)).frame <= stopped + 1, 'no frames while hidden');
    await setHidden(false);
    await waitFor(page, (f) => window.qvx.frame >= f + 10, stopped);
    const jump = await page.evaluate(() => new Promise((resolve) => {
      const before = window.qvx.frame;
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(window.qvx.frame - before)));
    }));
    assert.ok(jump <= 2 * 4, `${jump} frames in two animation frames after coming back: no race`);
    await context.close();
  });

  test('opened from a file, the page says how to serve its folder', async () => {
    const context = await site.browser.newContext();
    const page = await context.newPage();
    await page.goto(pathToFileURL(path.join(webDir, 'index.html')).href);
    await page.waitForFunction(() => window.qvx && window.qvx.error);
    assert.match(await page.locator('#message').innerText(), /python3 -m http\.server/);
    await context.close();
  });

  // The embed example from docs/, served beside the page, and a foreign page that tries to
  // steer an embed.
  test('?embed shows a poster, plays on click, pauses out of view, obeys only its origins', async () => {
    const context = await site.browser.newContext({ viewport: { width: 900, height: 700 } });
    const example = fs.readFileSync(path.join(docsDir, 'embed-example.html'), 'utf8');
    await context.route(`${site.url}embed-example.html`, (route) =>
      route.fulfill({ body: example, contentType: 'text/html' }));
    const page = await context.newPage();
    await page.goto(`${site.url}embed-example.html`);
    const frame = () => page.frames().find((f) => f.url().includes('embed'));
    await page.waitForFunction(() => document.querySelector('iframe'));
    await waitFor(page, () => true);
    let embedded = null;
    for (let i = 0; i < 200 && !embedded; ++i) {
      embedded = page.frames().find((f) => f.url().includes('?embed'));
      if (!embedded) await page.waitForTimeout(25);
    }
    assert.ok(embedded, 'the example embeds the page');
    await embedded.waitForFunction(() => window.qvx && window.qvx.opened);
    assert.equal(await embedded.evaluate(() => window.qvx.paused), true, 'a poster, paused');
    assert.equal(await embedded.locator('#play').isVisible(), true, 'with a play button');
    assert.equal(await embedded.locator('#bar').isVisible(), false, 'no control bar');
    await embedded.locator('#play').click();
    await embedded.waitForFunction(() => window.qvx.frame >= 30);
    // The example's own buttons steer it by message, from its own origin.
    await page.click('#pause');
    await embedded.waitForFunction(() => window.qvx.paused);
    await page.click('#play-it');
    await embedded.waitForFunction(() => !window.qvx.paused);
    await page.waitForFunction(() => window.lastState && window.lastState.paused === false);
    // Scrolled out of view: it stops, and within a second its page is idle.
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await embedded.waitForFunction(() => window.qvx.frame === window.qvx.frame && document.querySelector('#monitor'));
    await page.waitForTimeout(1000);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
    const f0 = await embedded.evaluate(() => window.qvx.frame), b0 = await busy(), t0 = Date.now();
    await page.waitForTimeout(2000);
    const f1 = await embedded.evaluate(() => window.qvx.frame), b1 = await busy(), t1 = Date.now();
    console.log(`out of view: ${f1 - f0} frames, ${(((b1 - b0) * 1000) / (t1 - t0)) * 100} % of a core`);
    assert.equal(f1, f0, 'no frames out of view');
    assert.ok((b1 - b0) / ((t1 - t0) / 1000) < 0.01, `busy ${b1 - b0} s in ${(t1 - t0) / 1000} s`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await embedded.waitForFunction((f) => window.qvx.frame > f + 5, f1);
    await context.close();

    // Steered from an origin not on its list: a page of another server (another port is
    // another origin).
    const other = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<iframe src="${site.url}?embed&card=none&origin=https://archive.example" width=640 height=480></iframe>`);
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    const foreign = await site.browser.newContext();
    const fp = await foreign.newPage();
    await fp.goto(`http://127.0.0.1:${other.address().port}/`);
    let child = null;
    for (let i = 0; i < 200 && !child; ++i) {
      child = fp.frames().find((f) => f.url().includes('?embed'));
      if (!child) await fp.waitForTimeout(25);
    }
    await child.waitForFunction(() => window.qvx && window.qvx.opened);
    await fp.evaluate(() => document.querySelector('iframe').contentWindow.postMessage({ qvx: 'play' }, '*'));
    await child.waitForFunction(() => window.qvx.ignoredMessages >= 1);
    await fp.waitForTimeout(300);
    assert.equal(await child.evaluate(() => window.qvx.paused), true, 'a foreign play is ignored');
    await foreign.close();
    await new Promise((resolve) => other.close(resolve));
  });
});
