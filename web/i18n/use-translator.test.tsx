import { act, cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';

import { fixtureResources } from './test-fixtures';
import { createTranslator, type TranslatorInstance } from './translator';
import { type MarkupComponents, type TranslateValues, useTranslator } from './use-translator';

afterEach(cleanup);

const resources = fixtureResources({
  en: {
    mac: {
      title: 'Notes',
      verify: 'We sent a link to <strong>{{email}}</strong>. Open it.',
      agree: 'I agree to the <terms>Terms</terms> and <privacy>Privacy Policy</privacy>.',
      count_one: '<strong>{{count}}</strong> note',
      count_other: '<strong>{{count}}</strong> notes',
      loose: 'Press <kbd>Enter</kbd> to save.',
    },
  },
  de: { mac: { title: 'Notizen', verify: 'Wir haben einen Link an <strong>{{email}}</strong> gesendet.' } },
});

function Plain({
  translator,
  name,
  values,
}: {
  translator: TranslatorInstance;
  name: string;
  values?: TranslateValues;
}) {
  const { t } = useTranslator(translator);
  return <p>{t(name, values)}</p>;
}

function Rich(props: {
  translator: TranslatorInstance;
  name: string;
  values?: TranslateValues;
  components?: MarkupComponents;
}) {
  const { rich } = useTranslator(props.translator);
  return <p>{rich(props.name, props.values, props.components)}</p>;
}

describe('useTranslator', () => {
  it('shows a placeholder value that looks like markup as characters', () => {
    const translator = createTranslator({ resources, language: 'en' });
    const { container } = render(
      <Plain translator={translator} name="verify" values={{ email: '<b>x</b>@example.com' }} />,
    );
    expect(container.querySelector('b')).toBeNull();
    expect(container.textContent).toBe('We sent a link to <strong><b>x</b>@example.com</strong>. Open it.');
  });

  it('renders <strong> in a text as an element and its value as characters', () => {
    const translator = createTranslator({ resources, language: 'en' });
    const { container } = render(
      <Rich translator={translator} name="verify" values={{ email: '<b>x</b> & <img src=x onerror=alert(1)>' }} />,
    );
    const strong = container.querySelector('strong');
    expect(strong?.textContent).toBe('<b>x</b> & <img src=x onerror=alert(1)>');
    expect(container.querySelector('b')).toBeNull();
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('We sent a link to <b>x</b> & <img src=x onerror=alert(1)>. Open it.');
  });

  it('renders tags as the components the screen supplies', () => {
    const translator = createTranslator({ resources, language: 'en' });
    const { container } = render(
      <Rich
        translator={translator}
        name="agree"
        components={{
          terms: <a href="https://example.com/terms" />,
          privacy: <a href="https://example.com/privacy" />,
        }}
      />,
    );
    const links = [...container.querySelectorAll('a')].map((link) => [link.getAttribute('href'), link.textContent]);
    expect(links).toEqual([
      ['https://example.com/terms', 'Terms'],
      ['https://example.com/privacy', 'Privacy Policy'],
    ]);
    expect(container.textContent).toBe('I agree to the Terms and Privacy Policy.');
  });

  it('picks the plural form of a text with markup', () => {
    const translator = createTranslator({ resources, language: 'en' });
    const { container } = render(<Rich translator={translator} name="count" values={{ count: 1 }} />);
    expect(container.textContent).toBe('1 note');
    expect(container.querySelector('strong')?.textContent).toBe('1');
  });

  it('never turns a tag it was not given into an element', () => {
    const translator = createTranslator({ resources, language: 'en' });
    const { container } = render(<Rich translator={translator} name="loose" />);
    expect(container.querySelector('kbd')).toBeNull();
  });

  it('renders again in the new language', async () => {
    const translator = createTranslator({ resources, language: 'en' });
    const { container } = render(<Plain translator={translator} name="title" />);
    expect(container.textContent).toBe('Notes');
    await act(async () => {
      await translator.changeLanguage('de');
    });
    expect(container.textContent).toBe('Notizen');
  });

  // Texts without values are kept once looked up: each change below must still show at the next render.
  it.each([
    {
      change: 'the language, and back',
      steps: [
        { act: (tr: TranslatorInstance) => tr.changeLanguage('de'), shows: 'Notizen' },
        { act: (tr: TranslatorInstance) => tr.changeLanguage('en'), shows: 'Notes' },
      ],
    },
    {
      change: 'the texts loaded',
      steps: [
        { act: (tr: TranslatorInstance) => tr.addResource('en', 'mac', 'title', 'Notebooks'), shows: 'Notebooks' },
        {
          act: (tr: TranslatorInstance) => tr.addResourceBundle('en', 'mac', { title: 'Pages' }, true, true),
          shows: 'Pages',
        },
        { act: (tr: TranslatorInstance) => tr.removeResourceBundle('en', 'mac'), shows: 'title' },
      ],
    },
  ])('shows a looked-up text anew after a change of $change', async ({ steps }) => {
    const translator = createTranslator({ resources, language: 'en' });
    const { container, rerender } = render(<Plain translator={translator} name="title" />);
    expect(container.textContent).toBe('Notes');
    for (const step of steps) {
      await act(async () => {
        await step.act(translator);
      });
      rerender(<Plain translator={translator} name="title" />);
      expect(container.textContent).toBe(step.shows);
    }
  });
});
