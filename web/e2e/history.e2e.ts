import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPanel, screenshot, type Session } from './support/browser';

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

const SAMPLE = [
  { content: 'https://example.com/some/very/long/path?with=query&and=more', sourceApp: 'Firefox', minutesAgo: 2 },
  { content: 'const answer = () => {\n  return 42;\n};', sourceApp: 'Code', minutesAgo: 5 },
  {
    content: '# Release notes\n\n- **Faster** search\n- `copy` keeps [links](https://example.com)',
    contentSubtype: 'markdown',
    sourceApp: 'Obsidian',
    minutesAgo: 90,
  },
  { content: 'Meet at the station at noon.', sourceApp: 'Slack', minutesAgo: 60 * 26 },
  { content: 'ssh deploy@build-01.internal', isPinned: true, sourceApp: 'XTerm', minutesAgo: 300 },
  { content: 'Pinned address: 12 Harbour Road', isPinned: true, minutesAgo: 3000 },
];

describe('history panel', () => {
  it.each(['light', 'dark'] as const)('renders at 520×480 in %s with pinned section and badges', async (scheme) => {
    const { page, context } = await openPanel(session, { clips: SAMPLE, colorScheme: scheme });
    const box = await page.locator('[data-testid="panel"]').boundingBox();
    expect(box).toMatchObject({ width: 520, height: 480 });
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(scheme === 'dark');
    await expect.poll(() => page.locator('.section-title').textContent()).toBe('Pinned');
    const badges = await page.locator('.badge').allTextContents();
    expect(badges).toEqual(['1', '2', '3', '4']);
    await screenshot(page, `panel-${scheme}`);
    await context.close();
  });
});
