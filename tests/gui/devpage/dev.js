// Exercises the bridge the way the product's page does: the clips the native relay saved, the
// panel shown by the shell's own hotkey, Enter pasting the first clip, and a log line per event (the
// desktop tests read those lines from the program's log).
const native = window.webkit.messageHandlers.vessly;
const call = async (cmd, args = {}) => JSON.parse(await native.postMessage({ cmd, args }));

const statusEl = document.getElementById('status');
const eventsEl = document.getElementById('events');
const clipsEl = document.getElementById('clips');
let clips = [];
let visible = false;

const render = () => {
  clipsEl.replaceChildren(...clips.slice(0, 8).map((clip, i) => {
    const li = document.createElement('li');
    li.textContent = `${clip.content.slice(0, 60)} (${clip.sourceApp ?? 'unknown'})`;
    if (i === 0) li.className = 'active';
    return li;
  }));
};

const loadClips = async () => { clips = await call('get_clips', { limit: 50 }); render(); };

const handlers = {
  'clip-saved': ({ clip }) => {
    clips = [clip, ...clips.filter((c) => c.id !== clip.id)];
    render();
    console.info(`saved ${clip.id}`);
  },
  'toggle-panel': async () => {
    visible = !visible;
    if (!visible) return;
    await loadClips();
    // The shell shows its own plain panel until the list of this show is drawn.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await call('window.painted');
    console.info(`painted ${clips.length} clips, first: ${clips[0]?.content ?? 'none'}`);
  },
  'hide-panel': () => { visible = false; },
  'open-settings': () => { visible = true; },
  'composited-changed': (payload) => document.body.classList.toggle('opaque', !payload.composited),
};

let readySent = false;

window.__vesslyEvent = (name, json) => {
  const payload = JSON.parse(json);
  if (!readySent) console.error(`event ${name} arrived before app.ready`);
  console.info(`event ${name} ${json}`);
  eventsEl.textContent = `${name} ${json}\n${eventsEl.textContent}`.slice(0, 4000);
  const handler = handlers[name];
  if (handler) Promise.resolve(handler(payload)).catch((e) => console.error(`${name} failed: ${e.message}`));
};

// Keys reach the page only once its document has the focus; the tests wait for this line.
window.addEventListener('focus', () => console.info('page focused'));

window.addEventListener('keydown', async (e) => {
  console.info(`key ${e.key} visible=${visible} clips=${clips.length}`);
  if (!visible) return;
  if (e.key === 'Enter' && clips.length > 0) {
    e.preventDefault();
    try { await call('paste_clip', { clipId: clips[0].id }); console.info('pasted'); }
    catch (err) { console.error(`paste failed: ${err.message}`); }
  } else if ((e.ctrlKey || e.metaKey) && (e.key === 'q' || e.key === 'Q')) {
    e.preventDefault();
    await call('quit_app');
  } else if (e.key === 'Escape') {
    e.preventDefault();
    await call('toggle_window');
  }
});

// One log line per answer of the bridge's edge cases; the desktop tests compare them.
const selfCheck = async () => {
  const probes = [
    ['acl', 'fs.read_file', {}],
    ['missing', 'no_such_command', {}],
    ['args', 'clipboard.write_text', {}],
    ['core-args', 'get_clip_content', {}],
    ['opener', 'opener.open_url', { url: 'file:///etc/passwd' }],
    ['accelerator', 'hotkey.register', { accelerator: 'Ctrl+Nope' }],
    ['version', 'app.version', {}],
    ['config', 'app.config', {}],
    ['arch', 'os.arch', {}],
    ['composited', 'window.composited', {}],
  ];
  for (const [label, cmd, args] of probes) {
    try {
      console.info(`check ${label}: ok ${JSON.stringify(await call(cmd, args))}`);
    } catch (e) {
      console.info(`check ${label}: error ${e.message}`);
    }
  }
  const missing = await fetch('/no-such-file.js');
  const page = await fetch('/');
  const policy = page.headers.get('content-security-policy');
  console.info(`check files: ${missing.status} ${page.status} ${policy ? 'csp' : 'no-csp'}`);
  console.info(`check connect-src: ${(policy ?? '').split(';').map((d) => d.trim()).find((d) => d.startsWith('connect-src'))}`);
  document.addEventListener('securitypolicyviolation', (e) => {
    console.info(`check csp refused: ${e.violatedDirective} ${e.blockedURI}`);
  });
  for (const address of ['https://127.0.0.1:9/', 'https://releases.invalid/vessly-releases/versions.json']) {
    try {
      await fetch(address);
    } catch {
      // Only the policy matters here, not the network.
    }
  }
  console.info('check csp: done');
};

(async () => {
  try {
    document.body.classList.toggle('opaque', !(await call('window.composited')));
    const version = await call('app.version');
    statusEl.textContent = `ready, version ${version}`;
    await selfCheck();
    // A test that wants an event emitted before the page listens leaves this text on the clipboard
    // at start: the page then waits until a copy made meanwhile is stored, so its "clip-saved" must
    // be held back by the shell until app.ready.
    const hold = (await call('clipboard.read_text')) === 'hold the page for an early copy';
    if (hold) {
      console.info('dev page waiting for an early copy');
      for (let i = 0; i < 400; i++) {
        const stored = await call('get_clips', { limit: 5 });
        if (stored.some((c) => c.content === 'copied before ready')) break;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    // Our own clipboard write is no copy to keep (not while a test's copy must stay on the clipboard).
    if (!hold) await call('clipboard.write_text', { text: 'written by the page' });
    readySent = true;
    await call('app.ready');
    console.info('dev page ready');
  } catch (e) {
    statusEl.textContent = `failed: ${e.message}`;
    console.error(`dev page start failed: ${e.message}`);
  }
})();
