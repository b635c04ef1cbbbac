import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, resetBridge, useTransport, type Settings } from '../bridge';
import { FakeBackend, makeClip } from '../bridge/fake';
import { resetToasts, toastState } from '../components/toast.svelte';
import { app } from '../state/app.svelte';
import SettingsView, { resetSettingsSave } from './SettingsView.svelte';

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers();
  app.reset();
  resetToasts();
  backend = new FakeBackend();
  backend.isReady = true;
  useTransport(backend.transport());
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  resetSettingsSave();
  resetBridge();
  vi.restoreAllMocks();
});

function saves(): Settings[] {
  return backend.callsOf('update_settings').map((c) => c.args.newSettings as Settings);
}

function show(setHotkeyPaused?: (paused: boolean) => void) {
  return render(SettingsView, { props: { setHotkeyPaused } });
}

async function slide(slider: HTMLElement, value: number): Promise<void> {
  (slider as HTMLInputElement).value = String(value);
  await fireEvent.input(slider);
}

async function release(slider: HTMLElement): Promise<void> {
  await fireEvent.change(slider);
}

async function addApp(name: string): Promise<HTMLInputElement> {
  const field = screen.getByPlaceholderText('e.g. Slack, Thunderbird') as HTMLInputElement;
  await fireEvent.input(field, { target: { value: name } });
  await fireEvent.keyDown(field, { key: 'Enter' });
  return field;
}

function chips(): string[] {
  const list = screen.queryByRole('list', { name: 'Ignored apps' });
  if (!list) return [];
  return within(list)
    .getAllByRole('listitem')
    .map((li) => li.textContent!.trim());
}

describe('SettingsView saving', () => {
  it('saves nothing while the slider moves, and one save 500 ms after it is released', async () => {
    show();
    const slider = screen.getByRole('slider', { name: /History Size/ });
    expect(screen.getByText('History Size: 5000')).toBeTruthy();
    for (let v = 5100; v <= 8000; v += 100) {
      await slide(slider, v);
      await vi.advanceTimersByTimeAsync(40);
    }
    expect(screen.getByText('History Size: 8000')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves()).toHaveLength(0);
    await release(slider);
    await vi.advanceTimersByTimeAsync(499);
    expect(saves()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toEqual([{ ...defaultSettings(), historySize: 8000 }]);
    expect(Object.keys(saves()[0])).toHaveLength(Object.keys(defaultSettings()).length);
    expect(app.settings.historySize).toBe(8000);
  });

  it.each([
    // clips (pinned among them), new limit, question asked
    [250, 3, 100, 'Delete 150 oldest clips?'],
    [101, 0, 100, 'Delete 1 oldest clip?'],
    [150, 100, 100, 'Delete 50 oldest clips?'],
    [150, 0, 200, null],
    [300, 250, 100, 'Delete 50 oldest clips?'],
  ])('%i clips (%i pinned) and a limit lowered to %i asks %j before saving', async (total, pinned, size, question) => {
    backend.clips = Array.from({ length: total }, (_, i) =>
      makeClip(`clip ${i}`, { isPinned: i < pinned, createdAt: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString() }),
    );
    show();
    const slider = screen.getByRole('slider', { name: /History Size/ });
    await slide(slider, size);
    await release(slider);
    await vi.advanceTimersByTimeAsync(1000);
    if (question === null) {
      expect(screen.queryByRole('alertdialog')).toBeNull();
      expect(saves().map((x) => x.historySize)).toEqual([size]);
      return;
    }
    expect(screen.getByRole('alertdialog', { name: question })).toBeTruthy();
    expect(saves()).toEqual([]);
    // Counted by the core, not by listing the history.
    expect(backend.callsOf('get_clips')).toEqual([]);
    // Cancel keeps the clips and puts the slider back.
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByText('History Size: 5000')).toBeTruthy();
    // A change of another field meanwhile saves the limit in force, never the one still asked about.
    await slide(slider, size);
    await release(slider);
    await fireEvent.click(screen.getByRole('button', { name: 'dark' }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves().map((x) => [x.theme, x.historySize])).toEqual([['dark', 5000]]);
    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves().map((x) => [x.theme, x.historySize])).toEqual([['dark', 5000], ['dark', size]]);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('applies the theme only when the one save of "dark" then "light" has answered', async () => {
    show();
    await fireEvent.click(screen.getByRole('button', { name: 'dark' }));
    await vi.advanceTimersByTimeAsync(300);
    await fireEvent.click(screen.getByRole('button', { name: 'light' }));
    expect(screen.getByRole('button', { name: 'light' }).getAttribute('aria-pressed')).toBe('true');
    expect(app.settings.theme).toBe('system');
    await vi.advanceTimersByTimeAsync(500);
    expect(saves().map((s) => s.theme)).toEqual(['light']);
    expect(app.settings.theme).toBe('light');
    expect(console.info).toHaveBeenCalledWith('[Vessly] Settings saved');
  });

  it('carries fields it does not show back unchanged; paste without formatting has no switch', async () => {
    const stored = { ...defaultSettings(), pasteWithoutFormatting: true, apiUrl: 'https://api', apiToken: null, email: 'a@b' };
    app.setSettings(stored);
    show();
    // Clips are stored as plain text only, so the switch would change nothing: it is not offered.
    expect(screen.queryByText('Paste Without Formatting')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'dark' }));
    await vi.advanceTimersByTimeAsync(500);
    expect(saves()).toEqual([{ ...stored, theme: 'dark' }]);
  });

  it('shows start at login as the core reports it now, and saves the switch', async () => {
    // The page's copy is stale: the entry was added by the desktop's own tools meanwhile.
    backend.settings = { ...defaultSettings(), startAtLogin: true };
    show();
    const toggle = screen.getByRole('switch', { name: 'Start at login' });
    await vi.advanceTimersByTimeAsync(0);
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    await fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    await vi.advanceTimersByTimeAsync(500);
    expect(saves()).toEqual([{ ...defaultSettings(), startAtLogin: false }]);
  });

  it('still saves a change made just before leaving the view', async () => {
    const view = show();
    await fireEvent.click(screen.getByRole('button', { name: 'dark' }));
    view.unmount();
    await vi.advanceTimersByTimeAsync(500);
    expect(saves().map((s) => s.theme)).toEqual(['dark']);
    expect(app.settings.theme).toBe('dark');
  });

  it('keeps the edits and shows a notice when the save fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.fail('update_settings', 'storage error: disk I/O error');
    show();
    await fireEvent.click(screen.getByRole('button', { name: 'dark' }));
    await vi.advanceTimersByTimeAsync(500);
    expect(errors).toHaveBeenCalledWith('[Vessly] Failed to save settings', expect.any(Error));
    expect(toastState.toasts.map((t) => [t.message, t.type])).toEqual([['Failed to save settings', 'error']]);
    expect(app.settings.theme).toBe('system');
    expect(screen.getByRole('button', { name: 'dark' }).getAttribute('aria-pressed')).toBe('true');
  });
});

describe('SettingsView ignored apps', () => {
  it('adds trimmed, new names only, case-sensitively, and keeps refused text in the field', async () => {
    show();
    expect(chips()).toEqual(['KeePassXC', 'Bitwarden', '1Password']);
    let field = await addApp('  Slack, Teams ');
    expect(chips()).toEqual(['KeePassXC', 'Bitwarden', '1Password', 'Slack, Teams']);
    expect(field.value).toBe('');
    field = await addApp('Slack, Teams');
    expect(field.value).toBe('Slack, Teams');
    field = await addApp('   ');
    expect(chips()).toHaveLength(4);
    await addApp('bitwarden');
    expect(chips()).toEqual(['KeePassXC', 'Bitwarden', '1Password', 'Slack, Teams', 'bitwarden']);
    await vi.advanceTimersByTimeAsync(500);
    expect(saves()).toHaveLength(1);
    expect(saves()[0].ignoredApps).toEqual(['KeePassXC', 'Bitwarden', '1Password', 'Slack, Teams', 'bitwarden']);
  });

  it('schedules no save when nothing was added', async () => {
    show();
    await addApp('KeePassXC');
    await addApp('');
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toHaveLength(0);
  });

  it('removes the chip at its position', async () => {
    app.setSettings({ ...defaultSettings(), ignoredApps: ['A', 'B', 'C'] });
    show();
    await fireEvent.click(screen.getByRole('button', { name: 'Remove B' }));
    expect(chips()).toEqual(['A', 'C']);
    await vi.advanceTimersByTimeAsync(500);
    expect(saves()[0].ignoredApps).toEqual(['A', 'C']);
    expect(app.settings.ignoredApps).toEqual(['A', 'C']);
  });
});

describe('SettingsView hotkey, navigation and quit', () => {
  it('applies a recorded accelerator at once, pauses the global one meanwhile, and saves it', async () => {
    const paused = vi.fn();
    show(paused);
    await fireEvent.click(screen.getByRole('button', { name: /^Hotkey .*Click to change/ }));
    expect(paused.mock.calls).toEqual([[true]]);
    const box = screen.getByRole('textbox', { name: 'Record a new shortcut' });
    await fireEvent.keyDown(box, { key: 'Control' });
    await fireEvent.keyDown(box, { key: 'Alt' });
    await fireEvent.keyDown(box, { key: 'v' });
    expect(paused.mock.calls).toEqual([[true], [false]]);
    expect(app.settings.hotkey).toBe('Ctrl+Alt+V');
    expect(screen.getByRole('button', { name: /^Hotkey .*Click to change/ }).textContent).toContain('Ctrl+Alt+V');
    await vi.advanceTimersByTimeAsync(500);
    expect(saves().map((s) => s.hotkey)).toEqual(['Ctrl+Alt+V']);
  });

  it('goes back to the history and quits at once', async () => {
    app.currentView = 'settings';
    show();
    expect(screen.getByRole('heading', { name: 'Preferences' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Quit Vessly' }));
    expect(backend.callsOf('quit_app')).toHaveLength(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(app.currentView).toBe('clips');
  });
});

describe('SettingsView privacy', () => {
  function privacy() {
    return within(screen.getByRole('region', { name: 'Privacy' }));
  }

  async function choose(select: HTMLElement, label: string): Promise<void> {
    const option = within(select).getByRole('option', { name: label }) as HTMLOptionElement;
    await fireEvent.change(select, { target: { value: option.value } });
  }

  it('saves forget-after, keep-secrets-out and the size limit together, ignored apps included', async () => {
    show();
    const section = privacy();
    const forget = section.getByRole('combobox', { name: 'Forget clips after' }) as HTMLSelectElement;
    expect(within(forget).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Never',
      '1 hour',
      '1 day',
      '7 days',
      '30 days',
    ]);
    expect(forget.value).toBe('0');
    await choose(forget, '7 days');
    await choose(section.getByRole('combobox', { name: 'Size limit' }), '1 MB');
    const secrets = section.getByRole('switch', { name: 'Keep secrets out' });
    expect(secrets.getAttribute('aria-checked')).toBe('true');
    await fireEvent.click(secrets);
    expect(section.getByRole('list', { name: 'Ignored apps' })).toBeTruthy();
    await addApp('Secrets');
    await vi.advanceTimersByTimeAsync(500);
    expect(saves()).toEqual([
      {
        ...defaultSettings(),
        forgetAfterSeconds: 7 * 24 * 3600,
        maxClipBytes: 1024 * 1024,
        keepSecretsOut: false,
        ignoredApps: [...defaultSettings().ignoredApps, 'Secrets'],
      },
    ]);
  });

  it('keeps a stored value that is not one of the choices selectable and unchanged', async () => {
    const stored = { ...defaultSettings(), forgetAfterSeconds: 120, maxClipBytes: 3000 };
    app.setSettings(stored);
    show();
    const forget = privacy().getByRole('combobox', { name: 'Forget clips after' }) as HTMLSelectElement;
    expect(forget.selectedOptions[0].textContent).toBe('120 seconds');
    const size = privacy().getByRole('combobox', { name: 'Size limit' }) as HTMLSelectElement;
    expect(size.selectedOptions[0].textContent).toBe('3000 bytes');
    await fireEvent.click(privacy().getByRole('switch', { name: 'Keep secrets out' }));
    await vi.advanceTimersByTimeAsync(500);
    expect(saves()).toEqual([{ ...stored, keepSecretsOut: false }]);
  });

  it("records the ignore-next-copy key, refuses the panel's own key, and clears it", async () => {
    app.setSettings({ ...defaultSettings(), hotkey: 'CmdOrCtrl+Shift+C' });
    const paused = vi.fn();
    show(paused);
    const recorder = () => privacy().getByRole('button', { name: /^Ignore next copy hotkey .*Click to change/ });
    expect(recorder().textContent).toContain('None');
    expect(privacy().queryByRole('button', { name: 'Clear' })).toBeNull();

    const record = async (...keys: string[]) => {
      await fireEvent.click(recorder());
      const box = screen.getByRole('textbox', { name: 'Record a new shortcut' });
      for (const key of keys) await fireEvent.keyDown(box, { key });
    };
    await record('Control', 'Alt', 'i');
    expect(paused.mock.calls).toEqual([[true], [false]]);
    expect(recorder().textContent).toContain('Ctrl+Alt+I');
    await vi.advanceTimersByTimeAsync(500);
    expect(saves().map((s) => s.ignoreNextCopyHotkey)).toEqual(['Ctrl+Alt+I']);

    // The panel's key stays the panel's: nothing is saved and the recorder says why.
    await record('Control', 'Shift', 'c');
    expect(privacy().getByRole('alert').textContent).toBe('This key already opens Vessly');
    expect(recorder().textContent).toContain('Ctrl+Alt+I');

    await fireEvent.click(privacy().getByRole('button', { name: 'Clear' }));
    expect(recorder().textContent).toContain('None');
    expect(privacy().queryByRole('alert')).toBeNull();
    await vi.advanceTimersByTimeAsync(500);
    expect(saves().map((s) => s.ignoreNextCopyHotkey)).toEqual(['Ctrl+Alt+I', '']);
    // The panel's own hotkey was never touched.
    expect(saves().every((s) => s.hotkey === 'CmdOrCtrl+Shift+C')).toBe(true);
  });
});
