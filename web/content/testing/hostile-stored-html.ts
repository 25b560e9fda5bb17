// Stored HTML as a hostile client or a person who shares a note could write it: each case names what must be gone
// after cleaning (matched against the cleaned HTML) and the text that must stay. Elements that a parser would move
// into the head (base, meta) stand after the text, where they stay in the body. Used for every path that cleans
// stored HTML (the editor's load, printing), so that all of them are held to the same cases.

export interface HostileHtmlCase {
  readonly name: string;
  readonly html: string;
  readonly gone: RegExp;
  readonly kept: string;
}

const OUTSIDE = 'evil.example';

export const HOSTILE_STORED_HTML: readonly HostileHtmlCase[] = [
  // The elements, handlers and addresses that are always taken out.
  {
    name: 'a script element',
    html: '<p>kept</p><script>window.qmFlag = true</script>',
    gone: /<script|qmFlag/i,
    kept: 'kept',
  },
  {
    name: 'an onclick attribute',
    html: '<p onclick="window.qmFlag = true">kept</p>',
    gone: /onclick|qmFlag/i,
    kept: 'kept',
  },
  { name: 'an upper-case handler', html: '<p ONMOUSEOVER="x()">kept</p>', gone: /onmouseover/i, kept: 'kept' },
  {
    name: 'a javascript: link',
    html: '<p><a href="javascript:alert(1)">kept</a></p>',
    gone: /javascript/i,
    kept: 'kept',
  },
  {
    name: 'a javascript: link with blanks and capitals',
    html: '<p><a href="  JavaScript:alert(1)">kept</a></p>',
    gone: /javascript/i,
    kept: 'kept',
  },
  {
    name: 'a style element',
    html: '<style>p { color: red }</style><p>kept</p>',
    gone: /<style|color: red/i,
    kept: 'kept',
  },
  {
    name: 'a frame',
    html: `<iframe src="https://${OUTSIDE}/"></iframe><p>kept</p>`,
    gone: /iframe|evil/i,
    kept: 'kept',
  },
  {
    name: 'an object',
    html: `<object data="https://${OUTSIDE}/x.swf"></object><p>kept</p>`,
    gone: /object|evil/i,
    kept: 'kept',
  },
  { name: 'an embed', html: `<embed src="https://${OUTSIDE}/x.swf"><p>kept</p>`, gone: /embed|evil/i, kept: 'kept' },
  {
    name: 'a linked style sheet',
    html: `<link rel="stylesheet" href="https://${OUTSIDE}/x.css"><p>kept</p>`,
    gone: /<link|evil/i,
    kept: 'kept',
  },
  // Ways around a check that reads only the start of an address or only a short list of elements.
  {
    name: 'a javascript: link split by a tab',
    html: '<p><a href="java&#9;script:alert(1)">kept</a></p>',
    gone: /java\s*script/i,
    kept: 'kept',
  },
  {
    name: 'a javascript: link split by a line feed and a tab',
    html: '<p><a href="jav&#10;a&#9;script:alert(1)">kept</a></p>',
    gone: /jav\s*a\s*script/i,
    kept: 'kept',
  },
  {
    name: 'a picture whose javascript: address is split by a tab',
    html: '<p>kept<img src="java&#9;script:alert(1)"></p>',
    gone: /java\s*script/i,
    kept: 'kept',
  },
  {
    name: 'a base element that moves every relative address',
    html: `<p>kept <a href="/x">x</a></p><base href="https://${OUTSIDE}/">`,
    gone: /<base|evil/i,
    kept: 'kept',
  },
  {
    name: 'a meta refresh',
    html: `<p>kept</p><meta http-equiv="refresh" content="0; url=https://${OUTSIDE}/">`,
    gone: /<meta|refresh|evil/i,
    kept: 'kept',
  },
  {
    name: 'a form that posts elsewhere',
    html: `<form action="https://${OUTSIDE}/" method="post"><p>kept</p><button formaction="https://${OUTSIDE}/b">go</button></form>`,
    gone: /<form|action|evil/i,
    kept: 'kept',
  },
  {
    name: 'an SVG with a script link and a remote picture',
    html: `<p>kept</p><svg><a href="javascript:alert(1)"><text>t</text></a><image href="https://${OUTSIDE}/p.png"/><script>x()</script></svg>`,
    gone: /<svg|<image|javascript|evil/i,
    kept: 'kept',
  },
  {
    name: 'MathML',
    html: `<p>kept</p><math><mi xlink:href="https://${OUTSIDE}/">x</mi></math>`,
    gone: /<math|evil/i,
    kept: 'kept',
  },
  { name: 'a remote picture', html: `<p>kept<img src="https://${OUTSIDE}/p.png"></p>`, gone: /evil/i, kept: 'kept' },
  {
    name: 'a remote picture without a scheme',
    html: `<p>kept<img src="//${OUTSIDE}/p.png"></p>`,
    gone: /evil/i,
    kept: 'kept',
  },
  {
    name: 'a remote picture split by a tab',
    html: `<p>kept<img src="ht&#9;tps://${OUTSIDE}/p.png"></p>`,
    gone: /evil/i,
    kept: 'kept',
  },
  {
    name: 'a remote picture in a source set',
    html: `<p>kept<img srcset="https://${OUTSIDE}/p.png 2x"></p>`,
    gone: /evil/i,
    kept: 'kept',
  },
  {
    name: 'a remote video with a remote poster',
    html: `<p>kept</p><video src="https://${OUTSIDE}/v.webm" poster="https://${OUTSIDE}/p.png"></video>`,
    gone: /evil/i,
    kept: 'kept',
  },
  {
    name: 'a remote background in a style',
    html: `<p style="background-image: url('https://${OUTSIDE}/p.png')">kept</p>`,
    gone: /evil|url\(/i,
    kept: 'kept',
  },
  {
    name: 'a remote background hidden by a CSS escape',
    html: `<p style="background: u\\72l(https://${OUTSIDE}/p.png)">kept</p>`,
    gone: /evil/i,
    kept: 'kept',
  },
  {
    name: 'a remote table background',
    html: `<table background="https://${OUTSIDE}/p.png"><tbody><tr><td>kept</td></tr></tbody></table>`,
    gone: /evil/i,
    kept: 'kept',
  },
];
