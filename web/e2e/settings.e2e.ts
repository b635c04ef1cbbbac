// The settings view in the built page: its look in both schemes, and its controls against the stand-in shell.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPanel, screenshot, type Page, type Session } from './support/browser';

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

async function openSettings(scheme: 'light' | 'dark', settings = {}) {
  const opened = await openPanel(session, { colorScheme: scheme, settings });
  await opened.page.getByRole('button', { name: 'Preferences' }).click();
  await opened.page.getByRole('heading', { name: 'Preferences' }).waitFor();
  return opened;
}

function saves(page: Page): Promise<Record<string, unknown>[]> {
  return page.evaluate(() =>
    window.__fake.callsOf('update_settings').map((c) => c.args.newSettings as Record<string, unknown>),
  );
}

describe('settings view', () => {
  it.each(['light', 'dark'] as const)('lays out in %s inside the panel', async (scheme) => {
    const { page, context, console: lines } = await openSettings(scheme, {
      ignoredApps: ['1Password', 'Bitwarden', 'Apple Passwords', 'Slack', 'KeePassXC'],
      pasteWithoutFormatting: scheme === 'dark',
      theme: scheme,
    });
    const panel = (await page.locator('[data-testid="panel"]').boundingBox())!;
    expect(panel).toMatchObject({ width: 520, height: 480 });
    // The footer stays inside the panel; the body scrolls instead of pushing it out.
    const quit = (await page.getByRole('button', { name: 'Quit Vessly' }).boundingBox())!;
    expect(quit.y + quit.height).toBeLessThanOrEqual(panel.y + panel.height);
    const widths = await Promise.all(
      ['light', 'dark', 'system'].map(async (t) => (await page.getByRole('button', { name: t }).boundingBox())!.width),
    );
    expect(Math.max(...widths) - Math.min(...widths)).toBeLessThan(1);
    const active = page.getByRole('button', { name: scheme });
    expect(await active.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(230, 255, 0)');
    await screenshot(page, `settings-${scheme}`);
    await page.locator('.body').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await screenshot(page, `settings-${scheme}-scrolled`);
    expect(lines.filter((l) => l.startsWith('error') || l.startsWith('pageerror'))).toEqual([]);
    await context.close();
  });

  it('saves a slider drag once, with the final value', async () => {
    const { page, context } = await openSettings('light');
    const slider = page.getByRole('slider', { name: /History Size/ });
    const box = (await slider.boundingBox())!;
    const y = box.y + box.height / 2;
    const at = (size: number) => box.x + 7 + ((size - 100) / 9900) * (box.width - 14);
    await page.mouse.move(at(5000), y);
    await page.mouse.down();
    for (let step = 1; step <= 10; step++) await page.mouse.move(at(5000 + step * 300), y);
    await page.mouse.up();
    await expect.poll(() => saves(page)).toHaveLength(1);
    const [saved] = await saves(page);
    expect(saved.historySize).toBe(8000);
    expect(await page.getByText('History Size: 8000').count()).toBe(1);
    await context.close();
  });

  it('switches the panel to dark once the save has answered', async () => {
    const { page, context } = await openSettings('light');
    await page.getByRole('button', { name: 'dark' }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
    expect((await saves(page)).map((s) => s.theme)).toEqual(['dark']);
    await context.close();
  });

  it('records a new hotkey: the shell holds the new accelerator instead of the old one', async () => {
    const { page, context } = await openSettings('dark');
    const hotkeys = () => page.evaluate(() => window.__fake.panelHotkey);
    await expect.poll(hotkeys).toBe('Super+Shift+V');
    await page.getByRole('button', { name: /^Hotkey .*Click to change/ }).click();
    // While the recorder listens the global accelerator is off.
    await expect.poll(hotkeys).toBe('');
    await page.keyboard.down('Control');
    await screenshot(page, 'settings-recording');
    await page.keyboard.down('Alt');
    await page.keyboard.press('KeyJ');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await expect.poll(hotkeys).toBe('Ctrl+Alt+J');
    expect(await page.getByRole('button', { name: /^Hotkey .*Click to change/ }).textContent()).toContain('Ctrl+Alt+J');
    await expect.poll(async () => (await saves(page)).map((s) => s.hotkey)).toEqual(['Ctrl+Alt+J']);
    // The recorder ate Escape while it listened; now Escape leaves the view.
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Preferences' }).waitFor();
    await context.close();
  });

  it('complains about a key without a modifier and cancels on Escape', async () => {
    const { page, context } = await openSettings('light');
    await page.getByRole('button', { name: /^Hotkey .*Click to change/ }).click();
    await page.keyboard.press('KeyK');
    await page.getByText('Must include a modifier key (Cmd, Ctrl, Option, Shift)').waitFor();
    await screenshot(page, 'settings-recorder-error');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: /^Hotkey .*Click to change/ }).waitFor();
    // Escape went to the recorder, not to the panel: the view stays.
    expect(await page.getByRole('heading', { name: 'Preferences' }).count()).toBe(1);
    const hotkeys = () => page.evaluate(() => window.__fake.panelHotkey);
    await expect.poll(hotkeys).toBe('Super+Shift+V');

    // Clicking elsewhere cancels too, and the previous accelerator comes back.
    await page.getByRole('button', { name: /^Hotkey .*Click to change/ }).click();
    await expect.poll(hotkeys).toBe('');
    await page.getByRole('heading', { name: 'Preferences' }).click();
    await page.getByRole('button', { name: /^Hotkey .*Click to change/ }).waitFor();
    await expect.poll(hotkeys).toBe('Super+Shift+V');
    await context.close();
  });
});
