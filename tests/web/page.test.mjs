// The intro's web page in headless Chromium: the whole walk with the keyboard, its pictures
// against the native headless host's for the same keys, its sound, the silent card, the key
// script option, the bounded catch-up after a stall, and taps.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  differingPixels, grab, keysToScript, launch, missingPieces, openPage, qvxState, runHeadless,
  waitFor,
} from './support.mjs';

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

  test('an address with a wrong option says what is wrong', async () => {
    await assert.rejects(openPage(site, '?card=adlib'), /card: unknown card 'adlib'/);
  });

  test('the monitor is 4:3 in whole steps of the window, and follows the viewport', async () => {
    const { context, page } = await openPage(site, '?card=none');
    const boxes = () => page.evaluate(() => ['#monitor', '#screen'].map((id) => {
      const r = document.querySelector(id).getBoundingClientRect();
      return [Math.round(r.width), Math.round(r.height)];
    }));
    // 1100 x 840 above the bar: two steps of 1600/3 x 400.
    assert.deepEqual(await boxes(), [[1067, 800], [1067, 800]]);
    await page.setViewportSize({ width: 1800, height: 1300 });
    await page.waitForTimeout(100);
    assert.deepEqual(await boxes(), [[1600, 1200], [1600, 1200]]);
    await page.setViewportSize({ width: 400, height: 340 });  // less than a step: fits 4:3
    await page.waitForTimeout(100);
    assert.deepEqual(await boxes(), [[400, 300], [400, 300]]);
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
});
