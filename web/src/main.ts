import { mount } from 'svelte';
import './styles/fonts.css';
import './styles/tokens.css';
import App from './App.svelte';
import { hasWebkitChannel, useTransport, webkitTransport } from './lib/bridge';

const target = document.getElementById('app');
if (!target) throw new Error('Root element #app not found');

if (hasWebkitChannel()) {
  useTransport(webkitTransport());
} else if (import.meta.env.DEV) {
  // `npm run dev` in an ordinary browser: a stand-in shell with a few clips, shown at once.
  const { FakeBackend, makeClip } = await import('./lib/bridge/fake');
  const fake = new FakeBackend();
  fake.clips = ['Hello from the development page', 'https://example.com', 'const x = () => {\n  return 1;\n};'].map(
    (text, i) => makeClip(text, { createdAt: new Date(Date.now() - i * 90_000).toISOString() }),
  );
  useTransport(fake.transport());
  setTimeout(() => fake.emit('toggle-panel'), 0);
  (window as unknown as { __fake: unknown }).__fake = fake;
}

const app = mount(App, { target });
export default app;
