import { afterEach, describe, expect, it, vi } from 'vitest';

import pageSource from '../index.html?raw';

afterEach(() => {
  document.body.innerHTML = '';
  vi.resetModules();
});

describe('entry module', () => {
  it('renders the application root into #root', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const { mounted } = await import('./main');
    await mounted;
    const root = document.getElementById('root');
    // Outside the application there is no session: the sign-in screen's frame in the sign-in layout.
    await vi.waitFor(() => expect(root?.querySelector('.app.app--login > .signin.auth')).not.toBeNull());
    expect(root?.querySelector('.titlebar')).not.toBeNull();
    expect(['light', 'dark']).toContain(document.documentElement.dataset['theme']);
    // The first import loads the whole module graph, the service client's crypto included: slow on a busy machine.
  }, 20_000);

  it('fails loudly when the page has no #root', async () => {
    await expect(import('./main')).rejects.toThrow('id "root"');
  });
});

describe('index.html', () => {
  const page = new DOMParser().parseFromString(pageSource, 'text/html');

  it('declares language, character set, viewport and title', () => {
    expect(page.documentElement.lang).toBe('en');
    expect(page.querySelector('meta[charset]')?.getAttribute('charset')).toBe('UTF-8');
    expect(page.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe(
      'width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no',
    );
    expect(page.title).toBe('Quillmark');
  });

  it('loads the entry as a module script and has only the empty root in its body', () => {
    const scripts = [...page.querySelectorAll('script')];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]?.type).toBe('module');
    expect(scripts[0]?.textContent).toBe('');
    expect(page.body.children).toHaveLength(1);
    const root = page.body.firstElementChild;
    expect(root?.id).toBe('root');
    expect(root?.childNodes).toHaveLength(0);
  });
});
