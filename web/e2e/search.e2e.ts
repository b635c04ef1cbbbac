// A long history in the stand-in shell, which lists, pages and searches as the core does: an old clip is
// found and pasted, every clip is reachable by scrolling, and a huge clip never makes its row tall.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPanel, screenshot, type Session } from './support/browser';

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

/** 5,000 clips one minute apart; only the oldest holds the word "quasar". */
export const HISTORY_5000 = `
  (() => {
    const fake = window.__fake;
    const now = Date.now();
    for (let i = 0; i < 5000; i++) {
      const content = i === 4999 ? 'the quasar report, oldest of all' : 'Note ' + i + ': agenda item ' + i + ' for the weekly meeting';
      const createdAt = new Date(now - (i + 1) * 60000).toISOString().replace('Z', '+00:00');
      fake.clips.push(window.__makeClip(content, { createdAt, sourceApp: ['Firefox', 'XTerm', 'Code'][i % 3] }));
    }
  })();
`;

describe('a history of 5,000 clips', () => {
  it('finds a word in the oldest clip and pastes it with Enter', async () => {
    const { page, context, console } = await openPanel(session, { seedScript: HISTORY_5000 });
    await page.locator('.clip-row').first().waitFor();
    expect(await page.locator('.clip-row').count()).toBe(200);
    await page.keyboard.type('quasar');
    await page.getByText('1 result').waitFor();
    const first = page.locator('[data-clip-index="0"]');
    expect(await first.textContent()).toContain('the quasar report');
    expect(await page.locator('.clip-row').count()).toBe(1);
    await screenshot(page, 'search-oldest-clip');
    await page.keyboard.press('Enter');
    const oldest = await page.evaluate(() => window.__fake.clips.find((c) => c.content.includes('quasar'))!.id);
    await expect.poll(() => page.evaluate(() => window.__fake.callsOf('paste_clip').map((c) => c.args.clipId))).toEqual([oldest]);
    await page.locator('[data-testid="panel"]').waitFor({ state: 'detached' });
    expect(console.filter((l) => l.startsWith('error') || l.startsWith('pageerror'))).toEqual([]);
    await context.close();
  });

  it('reaches every clip by scrolling, page by page', async () => {
    const { page, context } = await openPanel(session, { seedScript: HISTORY_5000 });
    const rows = page.locator('.clip-row');
    await rows.first().waitFor();
    await expect
      .poll(
        async () => {
          await page.locator('.list').evaluate((el) => {
            el.scrollTop = el.scrollHeight;
            el.dispatchEvent(new Event('scroll'));
          });
          return rows.count();
        },
        { timeout: 45_000, interval: 50 },
      )
      .toBe(5000);
    expect(await rows.last().textContent()).toContain('the quasar report');
    const pages = await page.evaluate(() => window.__fake.callsOf('get_clips').filter((c) => c.args.before).length);
    // 24 pages after the first, and possibly the empty answer that tells the end.
    expect([24, 25]).toContain(pages);
    await context.close();
  }, 90_000);
});

describe('a 1 MiB clip', () => {
  const MIB = 1 << 20;
  it.each([null, 'markdown'])('highlighted (%s) keeps its row within its cap', async (subtype) => {
    const seedScript = `
      (() => {
        const line = '# Heading\\n\\nSome **bold** text and [a link](https://x.test) in a long note.\\n';
        const big = line.repeat(Math.ceil(${MIB} / line.length)).slice(0, ${MIB});
        window.__fake.clips.push(window.__makeClip(big, { contentSubtype: ${JSON.stringify(subtype)} }));
      })();
    `;
    const { page, context } = await openPanel(session, {
      clips: [{ content: 'a small clip', minutesAgo: 5 }],
      seedScript,
    });
    await page.locator('.clip-row').first().waitFor();
    const resting = (await page.locator('[data-clip-index="0"]').boundingBox())!.height;
    await page.keyboard.press('ArrowDown');
    const row = page.locator('.clip-row.hovered');
    await row.locator('.preview').waitFor();
    const height = (await row.boundingBox())!.height;
    // A title of four lines, the meta line and a preview of at most 200 pixels.
    expect(height).toBeLessThan(400);
    expect(height).toBeGreaterThan(resting);
    expect(await row.locator('.cut').textContent()).toBe('… the start of 1 MB');
    await screenshot(page, `huge-clip-${subtype ?? 'plain'}`);
    await context.close();
  });
});
