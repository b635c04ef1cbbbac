// The about view in the built page, in both schemes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPanel, RUNNING_VERSION, screenshot, type Session } from './support/browser';

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

describe('about view', () => {
  it.each(['light', 'dark'] as const)('shows the product in %s and opens its pages', async (scheme) => {
    const { page, context, console: lines } = await openPanel(session, { colorScheme: scheme });
    await page.getByRole('button', { name: 'About' }).click();
    await page.getByText(`v${RUNNING_VERSION}`).waitFor();
    expect(await page.getByRole('heading', { name: 'Vessly' }).isVisible()).toBe(true);
    expect(await page.getByText('Lightweight clipboard manager.').isVisible()).toBe(true);
    // The column sits in the middle of the space between the header and the footer.
    const panel = (await page.locator('[data-testid="panel"]').boundingBox())!;
    const website = (await page.getByRole('button', { name: 'Website' }).boundingBox())!;
    expect(website.width).toBeLessThanOrEqual(220);
    expect(Math.abs(website.x + website.width / 2 - (panel.x + panel.width / 2))).toBeLessThan(1);
    await page.waitForTimeout(300);
    await screenshot(page, `about-${scheme}`);

    await page.getByRole('button', { name: 'Website' }).click();
    await page.getByRole('button', { name: 'GitHub' }).click();
    const config = await page.evaluate(() => window.__fake.config);
    await expect
      .poll(() => page.evaluate(() => window.__fake.callsOf('opener.open_url').map((c) => c.args.url)))
      .toEqual([config.website, config.repository]);
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByRole('button', { name: 'About' }).waitFor();
    expect(lines.filter((l) => l.startsWith('error') || l.startsWith('pageerror'))).toEqual([]);
    await context.close();
  });
});
