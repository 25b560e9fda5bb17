// The sign-in provider's pages, served only under the service's second name "localhost" so that they
// stand apart from the API's origin as a provider's site does. The page asks for an e-mail address and
// approves it as the identity (a test switch approves one without showing the form); it then redirects
// to the callback fixed when the flow started, never to an address the request names.

import type { IncomingMessage, ServerResponse } from 'node:http';
import { approveFlow, callbackUrl } from './api-web-sign-in.js';
import type { ServiceCore } from './core.js';
import { isValidEmail } from './wire.js';

const maxFormBytes = 8 * 1024;
const pagePath = /^\/provider\/(google|apple)\/authorize$/;
const providerNames = { google: 'Google', apple: 'Apple' } as const;

export function isProviderPath(path: string): boolean {
  return path.startsWith('/provider/');
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function sendPage(response: ServerResponse, status: number, title: string, body: string): number {
  const html =
    `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>` +
    '<style>body{font:15px system-ui,sans-serif;max-width:26rem;margin:4rem auto;padding:0 1rem}' +
    'input,button{font:inherit;padding:.5rem;width:100%;box-sizing:border-box;margin:.25rem 0}</style>' +
    `</head><body><h1>${escapeHtml(title)}</h1>${body}</body></html>`;
  response.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Length': Buffer.byteLength(html),
    'Cache-Control': 'no-store',
    'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'",
    'X-Frame-Options': 'DENY',
  });
  response.end(html);
  return status;
}

function redirect(response: ServerResponse, location: string): number {
  response.writeHead(302, { Location: location, 'Cache-Control': 'no-store', 'Content-Length': 0 });
  response.end();
  return 302;
}

function readForm(request: IncomingMessage): Promise<URLSearchParams | null> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    request.on('data', (chunk: Buffer) => {
      size += chunk.length;
      if (size <= maxFormBytes) chunks.push(chunk);
    });
    request.on('end', () =>
      resolve(size > maxFormBytes ? null : new URLSearchParams(Buffer.concat(chunks).toString('utf8'))),
    );
    request.on('error', reject);
  });
}

/** Answers one request for the provider's pages; returns the status it sent. */
export async function answerProviderPage(
  core: ServiceCore,
  request: IncomingMessage,
  response: ServerResponse,
): Promise<number> {
  const url = new URL(request.url ?? '/', 'https://localhost');
  const providerHost = new URL(core.webSignIn.providerOrigin).host;
  const match = pagePath.exec(url.pathname);
  if (request.headers.host !== providerHost || !match) {
    request.resume();
    return sendPage(response, 404, 'Not found', '<p>There is no such page.</p>');
  }
  const provider = match[1] as keyof typeof providerNames;
  const method = request.method ?? 'GET';
  const form = method === 'POST' ? await readForm(request) : null;
  if (method !== 'POST') request.resume();
  const flowId = (method === 'POST' ? form?.get('flow') : url.searchParams.get('flow')) ?? '';
  const flow = core.webSignIn.flows.get(flowId);
  if (!flow || flow.provider !== provider || flow.expiresAt <= core.clock() || flow.code !== null) {
    return sendPage(response, 400, 'Sign-in expired', '<p>This sign-in request is no longer valid.</p>');
  }
  const title = `Sign in with ${providerNames[provider]}`;
  if (method === 'GET') {
    const approved = core.webSignIn.autoApproveEmail;
    if (approved !== null) return redirect(response, callbackUrl(core, approveFlow(flow, approved)));
    return sendPage(
      response,
      200,
      title,
      `<form method="post" action="/provider/${provider}/authorize">` +
        `<input type="hidden" name="flow" value="${escapeHtml(flowId)}">` +
        '<label for="email">E-mail address</label>' +
        '<input id="email" name="email" type="email" required autofocus>' +
        '<button type="submit">Continue</button></form>',
    );
  }
  if (method !== 'POST') return sendPage(response, 405, 'Not allowed', '<p>This page takes GET and POST.</p>');
  const email = form?.get('email') ?? '';
  if (!isValidEmail(email)) {
    return sendPage(response, 400, title, '<p>Enter a valid e-mail address and try again.</p>');
  }
  return redirect(response, callbackUrl(core, approveFlow(flow, email)));
}
