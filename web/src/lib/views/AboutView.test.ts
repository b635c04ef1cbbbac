import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetBridge, useTransport } from '../bridge';
import { FakeBackend } from '../bridge/fake';
import { app } from '../state/app.svelte';
import AboutView from './AboutView.svelte';

let backend: FakeBackend;

async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

beforeEach(() => {
  app.reset();
  backend = new FakeBackend();
  backend.isReady = true;
  backend.config = {
    releaseBase: 'http://127.0.0.1:9/r',
    website: 'https://vessly.example',
    author: 'https://code.example/someone',
    repository: 'https://code.example/someone/vessly',
  };
  useTransport(backend.transport());
});

afterEach(() => {
  cleanup();
  resetBridge();
  vi.restoreAllMocks();
});

describe('AboutView', () => {
  it('shows the name, version and description', async () => {
    render(AboutView);
    await settle();
    expect(screen.getByRole('heading', { name: 'About' })).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Vessly' })).toBeTruthy();
    expect(screen.getByText('v0.9.0-beta.22')).toBeTruthy();
    expect(screen.getByText('Lightweight clipboard manager.')).toBeTruthy();
    expect(screen.getByRole('button', { name: /someone/ })).toBeTruthy();
  });

  it('opens the build-setting addresses through the shell', async () => {
    render(AboutView);
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Website' }));
    await fireEvent.click(screen.getByRole('button', { name: 'GitHub' }));
    await fireEvent.click(screen.getByRole('button', { name: /someone/ }));
    await settle();
    expect(backend.callsOf('opener.open_url').map((c) => c.args.url)).toEqual([
      'https://vessly.example',
      'https://code.example/someone/vessly',
      'https://code.example/someone',
    ]);
  });

  it('falls back to a browser window when the shell refuses', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    backend.fail('opener.open_url', 'No application for this address');
    render(AboutView);
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'GitHub' }));
    await settle();
    expect(open).toHaveBeenCalledWith('https://code.example/someone/vessly', '_blank', 'noopener,noreferrer');
  });

  it('takes the author page from the repository owner when the author setting is a name', async () => {
    backend.config = { ...backend.config, author: 'Ada Example', repository: 'https://code.example/ada/vessly' };
    render(AboutView);
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: /Ada Example/ }));
    await settle();
    expect(backend.callsOf('opener.open_url').map((c) => c.args.url)).toEqual(['https://code.example/ada']);
  });

  it('goes back to the history', async () => {
    app.currentView = 'about';
    render(AboutView);
    await fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(app.currentView).toBe('clips');
  });
});
