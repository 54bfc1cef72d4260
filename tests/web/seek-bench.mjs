#!/usr/bin/env node
// The page's seek cost in headless Chromium, side by side: seeks to frames spread over the
// first 7,000 and over a one-hour session, each as a straight run from frame 0 (the timeline's
// keyframes off, so that every seek replays from a fresh boot) and by way of the timeline's
// keyframes (after one pass over the stretch has taken them), and a step of one frame on. Prints the median and the 95th percentile; `make bench` runs it when
// the page is built. Usage: node tests/web/seek-bench.mjs [SEEKS]
import { launch, missingPieces, openPage } from './support.mjs';

const missing = missingPieces();
if (missing) {
  console.log(`seek bench: skipped, missing ${missing}`);
  process.exit(0);
}
const seeks = Number(process.argv[2] || 30);
const kHour = 252_000;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const site = await launch();
try {
  // The show loops until a key ends it: an hour of it is an hour of session.
  const { page } = await openPage(site, '?card=gus&keys=20:enter');
  await page.evaluate(() => window.qvx.pause());
  // Each seek from far away: frame 0 first for a straight run, the stretch's far end otherwise.
  const run = (frames, mode, top) => page.evaluate(async ([frames, mode, top]) => {
    const q = window.qvx;
    q.keyframesEnabled = mode !== 'straight';
    const ms = [];
    for (const f of frames) {
      if (mode === 'straight') await q.seek(0);
      else if (mode === 'step') await q.seek(Math.max(0, f - 1));
      else await q.seek(f > top / 2 ? 1 : top);
      await q.seek(f);
      ms.push(q.lastSeekMs);
      if (q.shownFrame !== f) throw new Error(`landed on ${q.shownFrame}, not ${f}`);
    }
    return ms;
  }, [frames, mode, top]);
  // Frames off the keyframes' own, spread over the stretch.
  const spread = (n, top) => Array.from({ length: n }, (_, i) => Math.round(((i + 0.5) * top) / n) + 7);
  const rows = [];
  rows.push(['up to 7,000, straight from frame 0', await run(spread(seeks, 7000), 'straight', 7000)]);
  await page.evaluate(async () => {
    window.qvx.keyframesEnabled = true;
    await window.qvx.seek(0);
    await window.qvx.seek(7000);
  });
  rows.push(['up to 7,000, by keyframes', await run(spread(seeks, 7000), 'keyframes', 7000)]);
  rows.push(['up to 7,000, one frame on', await run(spread(seeks, 7000), 'step', 7000)]);
  const hourSeeks = Math.max(3, Math.round(seeks / 6));
  rows.push(['up to one hour, straight from frame 0', await run(spread(hourSeeks, kHour), 'straight', kHour)]);
  const pass = await page.evaluate(async (top) => {
    window.qvx.keyframesEnabled = true;
    await window.qvx.seek(0);
    await window.qvx.seek(top);
    return window.qvx.lastSeekMs;
  }, kHour);
  rows.push(['up to one hour, by keyframes', await run(spread(seeks, kHour), 'keyframes', kHour)]);
  for (const [label, ms] of rows) {
    console.log(`page seek, ${label}: median ${percentile(ms, 50).toFixed(1)} ms, p95 ` +
                `${percentile(ms, 95).toFixed(1)} ms, max ${Math.max(...ms).toFixed(1)} ms (${ms.length} seeks)`);
  }
  const kept = await page.evaluate(() => window.qvx.keyframes());
  console.log(`timeline keyframes: ${kept.count} over the hour, ${(kept.bytes / 1048576).toFixed(1)} MiB; ` +
              `the seek from frame 0 to ${kHour} that takes them: ${(pass / 1000).toFixed(1)} s`);
} finally {
  await site.close();
}
