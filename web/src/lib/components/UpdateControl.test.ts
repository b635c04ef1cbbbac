import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetBridge, useTransport } from '../bridge';
import { FakeBackend } from '../bridge/fake';
import { UpdateFlow } from '../update/flow.svelte';
import UpdateControl from './UpdateControl.svelte';

let backend: FakeBackend;
let respond: (body: string) => void;
let flow: UpdateFlow;

async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  backend = new FakeBackend();
  backend.isReady = true;
  useTransport(backend.transport());
  const fetchFn = () =>
    new Promise<Response>((resolve) => {
      respond = (body) => resolve({ status: 200, text: async () => body } as Response);
    });
  flow = new UpdateFlow({ fetch: fetchFn, storage: () => localStorage, openWindow: () => {} });
  render(UpdateControl, { props: { flow } });
});

afterEach(() => {
  flow.destroy();
  cleanup();
  resetBridge();
});

const button = () => screen.getByRole('button') as HTMLButtonElement;

describe('UpdateControl', () => {
  it('is a disabled "Check" until a check ends, spinning while it runs', async () => {
    expect(button().textContent!.trim()).toBe('Check');
    expect(button().disabled).toBe(true);
    flow.poke();
    await settle();
    expect(button().getAttribute('aria-busy')).toBe('true');
    expect(button().querySelector('.spinner')).not.toBeNull();
    respond('{"latest":"0.9.0-beta.22","versions":[]}');
    await settle();
    expect(button().textContent!.trim()).toBe('Check');
    expect(button().disabled).toBe(false);
    expect(button().querySelector('.spinner')).toBeNull();
  });

  it('goes from "Update" through the question and the progress bar to "Open"', async () => {
    backend.override('opener.open_url', () => null);
    let finish!: (path: string) => void;
    const done = new Promise<string>((resolve) => (finish = resolve));
    backend.override('download_update', () => done);
    flow.poke();
    await settle();
    respond('{"latest":"1.0.0","versions":[]}');
    await settle();
    expect(button().textContent!.trim()).toBe('Update');

    await fireEvent.click(button());
    expect(screen.getByText('Download 1.0.0?')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'No' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Yes' }));

    const bar = screen.getByRole('progressbar');
    expect(bar.textContent).toContain('0%');
    backend.emit('download-progress', { percent: 42.5 });
    await settle();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('43');
    expect(screen.getByRole('progressbar').textContent).toContain('43%');

    finish('/home/u/Downloads/Vessly_1.0.0_x86_64.deb');
    await settle();
    expect(screen.queryByRole('progressbar')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await settle();
    expect(button().textContent!.trim()).toBe('Check');
    expect(button().disabled).toBe(true);
  });

  it('shows "Failed" in red for 3 seconds after a failed check', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    flow.poke();
    await settle();
    respond('not json');
    await settle();
    expect(button().textContent!.trim()).toBe('Failed');
    expect(button().classList.contains('failed')).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(button().textContent!.trim()).toBe('Check');
    vi.restoreAllMocks();
  });
});
