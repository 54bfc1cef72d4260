// The page's picture for docs/web-page.png: the page in headless Chromium at 1200 x 900, in
// the pause after the show's first page, with "No Sound" taken (the bars stand still).
// Usage: node scripts/page-picture.mjs OUT.png   (QVX_WEB_DIR: the site, build-web/ by default)
import { launch, openPage } from '../tests/web/support.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node scripts/page-picture.mjs OUT.png');
  process.exit(2);
}
const site = await launch();
try {
  const { page } = await openPage(site, '?card=none&keys=20:down%2030:down%2040:down%2050:enter', {
    viewport: { width: 1200, height: 900 },
  });
  // The pause of page 1 runs from about frame 520 to 915; its middle is frame 716.
  await page.waitForFunction(() => window.qvx.frame >= 716, null, { timeout: 60000 });
  const frame = await page.evaluate(() => window.qvx.frame);
  if (frame > 900) throw new Error(`the page was at frame ${frame}, past the pause`);
  await page.screenshot({ path: out });
  console.log(`page-picture: ${out} at frame ${frame}`);
} finally {
  await site.close();
}
