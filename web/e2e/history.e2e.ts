import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPanel, screenshot, settleAnimations, type Session } from './support/browser';

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

const SAMPLE = [
  { content: 'https://example.com/some/very/long/path?with=query&and=more', sourceApp: 'Firefox', minutesAgo: 2 },
  {
    content: 'const answer = (input) => {\n  if (!input) return 42;\n  return input.length * 2;\n};',
    sourceApp: 'Code',
    minutesAgo: 5,
  },
  {
    content:
      '# Release notes\n\nThe **faster** search is here.\n\n- `copy` keeps [links](https://example.com)\n- *pinned* clips stay on top',
    contentSubtype: 'markdown',
    sourceApp: 'Obsidian',
    minutesAgo: 90,
  },
  { content: 'Meet at the station at noon, bring the blueprints.', sourceApp: 'Slack', minutesAgo: 60 * 26 },
  { content: 'ssh deploy@build-01.internal', isPinned: true, sourceApp: 'XTerm', minutesAgo: 300 },
  { content: 'Pinned address: 12 Harbour Road', isPinned: true, minutesAgo: 3000 },
];

describe('history panel', () => {
  it.each(['light', 'dark'] as const)('renders at 520×480 in %s with pinned section and badges', async (scheme) => {
    const { page, context } = await openPanel(session, { clips: SAMPLE, colorScheme: scheme });
    const box = await page.locator('[data-testid="panel"]').boundingBox();
    expect(box).toMatchObject({ width: 520, height: 480 });
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(scheme === 'dark');
    expect(await page.locator('.section-title').textContent()).toBe('Pinned');
    expect(await page.locator('.badge').allTextContents()).toEqual(['1', '2', '3', '4']);
    // The pinned rows carry no badge and come first.
    expect(await page.locator('[data-clip-index="0"] .badge').count()).toBe(0);
    expect(await page.evaluate(() => document.fonts.check('13px Inter'))).toBe(true);
    await screenshot(page, `panel-${scheme}`);
    await context.close();
  });

  it('follows the system colour scheme while the theme is "system", and not once it is "light"', async () => {
    const { page, context } = await openPanel(session, { clips: SAMPLE, colorScheme: 'light' });
    const dark = () => page.evaluate(() => document.documentElement.classList.contains('dark'));
    expect(await dark()).toBe(false);
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(dark).toBe(true);
    await context.close();

    const fixed = await openPanel(session, { clips: SAMPLE, colorScheme: 'dark', settings: { theme: 'light' } });
    const fixedDark = () => fixed.page.evaluate(() => document.documentElement.classList.contains('dark'));
    await expect.poll(fixedDark).toBe(false);
    await fixed.page.emulateMedia({ colorScheme: 'light' });
    await fixed.page.emulateMedia({ colorScheme: 'dark' });
    expect(await fixedDark()).toBe(false);
    await fixed.context.close();
  });

  it.each([
    ['markdown', 2, 'preview-markdown'],
    ['code', 2, 'preview-code'],
  ])('shows the hover preview of %s', async (kind, index, shot) => {
    // The previewed clip is the newest, so its whole preview fits on screen.
    const text = kind === 'markdown' ? 'Release notes' : 'const answer';
    const clips = SAMPLE.map((c) => (c.content.includes(text) ? { ...c, minutesAgo: 0 } : c));
    const { page, context } = await openPanel(session, { clips, colorScheme: kind === 'markdown' ? 'dark' : 'light' });
    const row = page.locator('.clip-row', { hasText: text });
    // The pointer takes the highlight when it moves, not at the first event that tells where it rests.
    await row.hover();
    await row.hover({ position: { x: 20, y: 20 } });
    const preview = row.locator('.preview');
    await preview.waitFor();
    if (kind === 'markdown') {
      expect(await preview.locator('h1').textContent()).toBe('Release notes');
      expect(await preview.locator('strong').textContent()).toBe('faster');
      expect(await preview.locator('a').getAttribute('rel')).toBe('noopener noreferrer');
      expect(await preview.locator('li').count()).toBe(2);
    } else {
      const style = await preview.locator('pre').evaluate((el) => getComputedStyle(el).whiteSpace);
      expect(style).toBe('pre-wrap');
      expect(await preview.locator('pre').textContent()).toContain('return input.length * 2;');
    }
    expect(await row.getAttribute('data-clip-index')).toBe(String(index));
    await screenshot(page, shot);
    await context.close();
  });

  it('greets a first run with the welcome card, and "Got it!" puts it away for good', async () => {
    const { page, context } = await openPanel(session, { colorScheme: 'light' });
    await page.getByText('Welcome to Vessly').waitFor();
    await screenshot(page, 'welcome-light');
    await page.getByRole('button', { name: 'Got it!' }).click();
    expect(await page.getByText('Welcome to Vessly').count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('vessly.onboardingDismissed'))).toBe('1');
    await context.close();
  });

  it('shows one notice for two equal failures, then lets it go', async () => {
    const { page, context } = await openPanel(session, { clips: SAMPLE, colorScheme: 'dark' });
    await page.evaluate(() => window.__fake.fail('copy_clip', 'Clip not found: clip_000000000000'));
    await page.keyboard.press('1');
    await page.keyboard.press('2');
    const alert = page.getByRole('alert');
    await alert.waitFor();
    expect(await alert.count()).toBe(1);
    expect((await alert.textContent())?.trim()).toBe('Failed to copy clip');
    await settleAnimations(page, '[role="alert"]');
    await screenshot(page, 'notice-dark');
    await alert.waitFor({ state: 'detached', timeout: 10_000 });
    await context.close();
  });

  it('navigates, copies and searches from the keyboard', async () => {
    const { page, context } = await openPanel(session, { clips: SAMPLE });
    // Digits copy and never reach the search field, which has the focus.
    await page.keyboard.press('3');
    await expect.poll(() => page.evaluate(() => window.__fake.callsOf('copy_clip').length)).toBe(1);
    expect(await page.locator('input[type="text"]').inputValue()).toBe('');
    await page.keyboard.type('e');
    await page.getByText(/^\d+ results$/).waitFor();
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    await page.getByText('Clear all?').waitFor();
    await screenshot(page, 'search-and-armed-clear-light');
    await page.keyboard.press('Escape');
    await page.locator('input[type="text"]').focus();
    await page.keyboard.type('station');
    await page.getByText('1 result').waitFor();
    await page.keyboard.press('Escape');
    expect(await page.locator('input[type="text"]').inputValue()).toBe('');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect(await page.locator('.clip-row.hovered').getAttribute('data-clip-index')).toBe('1');
    await page.keyboard.press('Escape');
    await page.locator('[data-testid="panel"]').waitFor({ state: 'detached' });
    await context.close();
  });

  it('reopens the list at the same scroll offset', async () => {
    const many = Array.from({ length: 40 }, (_, i) => ({ content: `Clip number ${i + 1}`, minutesAgo: i + 1 }));
    const { page, context } = await openPanel(session, { clips: many });
    await page.locator('.list').evaluate((el) => {
      el.scrollTo(0, 300);
      // Deliver the scroll event now rather than at the next frame.
      el.dispatchEvent(new Event('scroll'));
    });
    const toggle = () =>
      page.evaluate(() => {
        window.__fake.emit('toggle-panel');
      });
    await toggle();
    await page.locator('[data-testid="panel"]').waitFor({ state: 'detached' });
    await toggle();
    await page.locator('.clip-row').first().waitFor();
    await expect.poll(() => page.locator('.list').evaluate((el) => el.scrollTop)).toBe(300);
    await context.close();
  });

  it('draws an opaque square panel when the screen is not composited', async () => {
    const { page, context } = await openPanel(session, { clips: SAMPLE, composited: false });
    const style = await page
      .locator('[data-testid="panel"]')
      .evaluate((el) => [getComputedStyle(el).borderTopLeftRadius, getComputedStyle(el).backgroundColor]);
    expect(style).toEqual(['0px', 'rgb(255, 255, 255)']);
    await context.close();
  });
});
