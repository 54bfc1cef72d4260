#!/usr/bin/env node
// Retakes the page's pictures in docs/: the page during the show (web-page.png) and its
// timeline bar paused on a text page (web-timeline.png), from the current build.
// Usage: node tests/web/page-pictures.mjs [DOCS_DIR]
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, missingPieces, openPage, waitFor } from './support.mjs';

const missing = missingPieces();
if (missing) {
  console.error(`page pictures: missing ${missing}`);
  process.exit(2);
}
const docs = process.argv[2] || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../docs');
const site = await launch();
try {
  const { page } = await openPage(site, '?card=none&keys=20:down%2030:down%2040:down%2050:enter%205000:space',
                                  { viewport: { width: 1100, height: 900 } });
  await page.evaluate(() => window.qvx.pause());
  await page.evaluate(() => window.qvx.seek(5300));  // the scrubber's chapters all seen
  await page.evaluate(() => window.qvx.seek(1400));  // page 2 of the typewriter
  await waitFor(page, () => window.qvx.shownFrame === 1400);
  await page.mouse.move(0, 0);
  await page.screenshot({ path: path.join(docs, 'web-page.png') });
  await page.locator('#timeline').screenshot({ path: path.join(docs, 'web-timeline.png') });
  console.log(`page pictures: ${docs}/web-page.png, ${docs}/web-timeline.png`);
} finally {
  await site.close();
}
