import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MODIFIER_REQUIRED } from '../hotkey/accelerator';
import HotkeyRecorder from './HotkeyRecorder.svelte';

afterEach(() => cleanup());

type Step = ['down' | 'up', string];

function setup(hotkey?: string) {
  const onChange = vi.fn();
  const onCapturingChange = vi.fn();
  const windowKeys = vi.fn();
  window.addEventListener('keydown', windowKeys);
  const result = render(HotkeyRecorder, { props: { hotkey, onChange, onCapturingChange } });
  const stop = () => window.removeEventListener('keydown', windowKeys);
  return { ...result, onChange, onCapturingChange, windowKeys, stop };
}

async function startRecording(): Promise<HTMLElement> {
  await fireEvent.click(screen.getByRole('button', { name: /Click to change/ }));
  const box = screen.getByRole('textbox', { name: 'Record a new shortcut' });
  expect(document.activeElement).toBe(box);
  return box;
}

async function play(box: HTMLElement, steps: Step[]): Promise<void> {
  for (const [kind, key] of steps) {
    if (kind === 'down') await fireEvent.keyDown(box, { key });
    else await fireEvent.keyUp(box, { key });
  }
}

describe('HotkeyRecorder', () => {
  it('shows the accelerator in Linux words, the default when empty, and "?" without a key', async () => {
    const { rerender } = render(HotkeyRecorder, { props: { hotkey: 'Cmd+Shift+K' } });
    const button = () => screen.getByRole('button', { name: /Click to change/ });
    expect(button().textContent).toContain('Super+Shift+K');
    expect(button().getAttribute('aria-label')).toBe('Hotkey Super+Shift+K. Click to change');
    await rerender({ hotkey: '' });
    expect(button().textContent).toContain('Super+Shift+V');
    await rerender({ hotkey: 'CmdOrCtrl+Shift+C' });
    expect(button().textContent).toContain('Ctrl+Shift+C');
    await rerender({ hotkey: 'Ctrl+Alt' });
    expect(button().textContent).toContain('Ctrl+Alt+?');
    expect(button().textContent).not.toMatch(/[⌘⌃⌥⇧]/);
  });

  it.each<[string, Step[], string]>([
    ['Command, Shift, C', [['down', 'Meta'], ['down', 'Shift'], ['down', 'c']], 'Cmd+Shift+C'],
    ['Shift then Control keeps the canonical order', [['down', 'Shift'], ['down', 'Control'], ['down', 'ArrowUp']], 'Ctrl+Shift+Arrowup'],
    ['a released modifier leaves the set', [['down', 'Meta'], ['down', 'Shift'], ['up', 'Shift'], ['down', 'k']], 'Cmd+K'],
    ['a second key-down of a held modifier removes it', [['down', 'Control'], ['down', 'Alt'], ['down', 'Alt'], ['down', 'x']], 'Ctrl+X'],
    ['Tab and Enter are ignored', [['down', 'Alt'], ['down', 'Tab'], ['down', 'Enter'], ['down', 'F5']], 'Alt+F5'],
    ['the Super key is Cmd', [['down', 'Super'], ['down', 'v']], 'Cmd+V'],
    ['an Option-composed character is kept', [['down', 'Alt'], ['down', 'ø']], 'Alt+Ø'],
  ])('%s records %s', async (_name, steps, expected) => {
    const { onChange, onCapturingChange, windowKeys, stop } = setup('Super+Shift+V');
    const box = await startRecording();
    expect(onCapturingChange.mock.calls).toEqual([[true]]);
    await play(box, steps);
    expect(onChange.mock.calls).toEqual([[expected]]);
    expect(onCapturingChange.mock.calls).toEqual([[true], [false]]);
    // No key reached the panel's keyboard map.
    expect(windowKeys).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: /Click to change/ })).toBeTruthy();
    stop();
  });

  it('prompts for a shortcut, then for a key once a modifier is held', async () => {
    setup();
    const box = await startRecording();
    expect(box.textContent).toContain('Press shortcut…');
    expect(box.textContent).toContain('Esc to cancel');
    await play(box, [['down', 'Control']]);
    expect(box.textContent).toContain('Ctrl+');
    expect(box.textContent).toContain('Press a key…');
  });

  it('refuses a key without a modifier and keeps recording', async () => {
    const { onChange, onCapturingChange } = setup();
    const box = await startRecording();
    await play(box, [['down', 'k']]);
    expect(screen.getByRole('alert').textContent).toBe(MODIFIER_REQUIRED);
    expect(onChange).not.toHaveBeenCalled();
    expect(onCapturingChange.mock.calls).toEqual([[true]]);
    await play(box, [['down', 'Control'], ['down', 'k']]);
    expect(onChange.mock.calls).toEqual([['Ctrl+K']]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('Escape cancels without a change, and the key does not reach the page', async () => {
    const { onChange, onCapturingChange, windowKeys, stop } = setup();
    const box = await startRecording();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    box.dispatchEvent(escape);
    await Promise.resolve();
    expect(escape.defaultPrevented).toBe(true);
    expect(windowKeys).not.toHaveBeenCalled();
    expect(onChange).not.toHaveBeenCalled();
    expect(onCapturingChange.mock.calls).toEqual([[true], [false]]);
    stop();
  });

  it('losing the focus cancels recording', async () => {
    const { onChange, onCapturingChange } = setup();
    const box = await startRecording();
    await play(box, [['down', 'Meta']]);
    await fireEvent.blur(box);
    expect(onChange).not.toHaveBeenCalled();
    expect(onCapturingChange.mock.calls).toEqual([[true], [false]]);
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('resumes the accelerator when it is torn down while recording', async () => {
    const { onCapturingChange, unmount } = setup();
    await startRecording();
    unmount();
    expect(onCapturingChange.mock.calls).toEqual([[true], [false]]);
  });
});
