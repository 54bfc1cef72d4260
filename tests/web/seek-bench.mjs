#!/usr/bin/env node
// The page's seek cost in headless Chromium: seeks to frames spread over the first 7,000 and
// over a one-hour session, each from a fresh boot (a seek back) and, side by side, the same
// frames reached by seeking forward from the frame before (what stepping costs). Prints the
// median and the 95th percentile; `make bench` runs it when the page is built.
// Usage: node tests/web/seek-bench.mjs [SEEKS]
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
  const run = (frames, fromBoot) => page.evaluate(async ([frames, fromBoot]) => {
    const ms = [];
    for (const f of frames) {
      if (fromBoot) await window.qvx.seek(0); else await window.qvx.seek(Math.max(0, f - 1));
      const t0 = performance.now();
      await window.qvx.seek(f);
      ms.push(window.qvx.lastSeekMs);
      if (window.qvx.shownFrame !== f) throw new Error(`landed on ${window.qvx.shownFrame}, not ${f}`);
      void t0;
    }
    return ms;
  }, [frames, fromBoot]);
  const spread = (n, top) => Array.from({ length: n }, (_, i) => Math.round(((i + 1) * top) / n));
  const rows = [
    ['frames up to 7,000, from a fresh boot', await run(spread(seeks, 7000), true)],
    ['the same frames, one frame on', await run(spread(seeks, 7000), false)],
    ['frames up to one hour, from a fresh boot', await run(spread(Math.max(3, seeks / 10), kHour), true)],
  ];
  for (const [label, ms] of rows) {
    console.log(`page seek, ${label}: median ${percentile(ms, 50).toFixed(1)} ms, p95 ` +
                `${percentile(ms, 95).toFixed(1)} ms, max ${Math.max(...ms).toFixed(1)} ms (${ms.length} seeks)`);
  }
} finally {
  await site.close();
}
