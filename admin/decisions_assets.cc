/*
 * Carries the browser code that shows decisions and blacklists and lets the administrator remove
 * listings. build() creates both sections once and returns early if they exist; after it,
 * loadDecisions() and loadBlacklists() replace their table rows with the server's latest answer.
 * query() leaves blank filters out and turns From and To, read as local time, into milliseconds. A
 * removal goes through unlist(), which reports the result beside the decisions and then reloads
 * the blacklists whether or not it worked. The timed refresh skips the decisions while the focus
 * is inside the filter form.
 */
#include "admin/decisions_assets.h"

namespace vorlyn::admin {

// Adds the Decisions and Blacklists sections once the page's script has drawn the content
// (the "vorlyn-page" event), and fills them from /api/decisions and /api/blacklists with the
// page session's secret, as the page's own requests go, again every 15 s. Texts are set with
// textContent only.
const char kDecisionsScript[] = R"JS('use strict';
(() => {
  const SESSION = 'vorlyn_admin_session';
  const $ = (id) => document.getElementById(id);
  const el = (tag, props = {}, ...children) => {
    const node = Object.assign(document.createElement(tag), props);
    node.append(...children);
    return node;
  };

  function api(path, options = {}) {
    const headers = Object.assign({}, options.headers,
                                  {Authorization: 'Bearer ' + sessionStorage.getItem(SESSION)});
    return fetch(path, Object.assign({}, options,
                                     {headers, credentials: 'omit', cache: 'no-store'}));
  }
  function post(path, params) {
    return api(path, {
      method: 'POST',
      headers: {'Content-Type': 'application/x-www-form-urlencoded'},
      body: new URLSearchParams(params).toString(),
    });
  }
  function say(id, text) { const s = $(id); if (s) s.textContent = text; }

  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'local time';
  const when = (ms) => ms == null ? '' : new Date(ms).toLocaleString(undefined,
      {year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit',
       second: '2-digit', timeZoneName: 'short'});
  const left = (s) => s >= 3600 ? Math.floor(s / 3600) + ' h ' + Math.floor(s % 3600 / 60) + ' min'
                    : s >= 60 ? Math.floor(s / 60) + ' min ' + (s % 60) + ' s' : s + ' s';

  function filterField(name, label, type = 'text') {
    const input = el('input', {id: 'df-' + name, name, type});
    if (type === 'text') input.size = 14;
    return el('label', {}, label + ' ', input);
  }

  function build() {
    if ($('decisions-section')) return;
    const kind = el('select', {id: 'df-kind', name: 'kind'});
    for (const k of ['', 'refuse', 'drop', 'observe', 'tag']) {
      kind.append(el('option', {value: k, textContent: k || 'any'}));
    }
    const form = el('form', {id: 'decisions-filter'},
        filterField('q', 'Search'), filterField('client', 'Client'),
        filterField('sender', 'Sender'), filterField('recipient', 'Recipient'),
        filterField('rule', 'Rule'), el('label', {}, 'Verdict ', kind),
        filterField('from', 'From', 'datetime-local'), filterField('to', 'To', 'datetime-local'),
        el('button', {type: 'submit', id: 'decisions-apply', textContent: 'Show'}));
    form.addEventListener('submit', (e) => { e.preventDefault(); loadDecisions(); });
    const head = el('tr');
    for (const h of ['Time (' + zone + ')', 'Ref', 'Verdict', 'Stage', 'Client (HELO)',
                     'Sender', 'Recipients', 'Rule', 'Reply', '']) {
      head.append(el('th', {textContent: h}));
    }
    const decisions = el('section', {id: 'decisions-section'},
        el('h2', {textContent: 'Decisions'}), form,
        el('p', {id: 'decisions-status', role: 'status'}),
        el('table', {id: 'decisions'}, el('thead', {}, head), el('tbody')));
    const blacklists = el('section', {id: 'blacklists-section'},
        el('h2', {textContent: 'Blacklists'}),
        el('p', {id: 'blacklists-status', role: 'status'}),
        el('div', {id: 'blacklists'}));
    const page = $('page');
    const after = $('where');
    if (after) after.after(decisions, blacklists); else page.prepend(decisions, blacklists);
  }

  function query() {
    const p = new URLSearchParams();
    for (const name of ['q', 'client', 'sender', 'recipient', 'rule', 'kind']) {
      const v = $('df-' + name).value.trim();
      if (v) p.set(name, v);
    }
    for (const name of ['from', 'to']) {
      const v = $('df-' + name).value;
      if (v) p.set(name, String(new Date(v).getTime()));
    }
    return p.toString();
  }

  async function unlist(address) {
    const r = await post('/api/blacklists/remove', {address});
    say('decisions-status', r.ok ? address + ' removed from the blacklist.'
                                 : 'Not removed: ' + (await r.text()));
    loadBlacklists();
  }

  async function copy(line) {
    try {
      await navigator.clipboard.writeText(line);
      say('decisions-status', 'Copied: ' + line);
    } catch (e) {
      say('decisions-status', 'Copy this line: ' + line);
    }
  }

  async function loadDecisions() {
    try {
      const r = await api('/api/decisions?' + query());
      if (!r.ok) { say('decisions-status', 'The server refused: ' + (await r.text())); return; }
      const data = await r.json();
      const body = $('decisions').tBodies[0];
      body.textContent = '';
      for (const d of data.decisions) {
        const tr = el('tr', {className: 'decision ' + d.kind});
        tr.dataset.ref = d.ref;
        const cells = [when(d.time), d.ref, d.kind + (d.blacklisted ? ' + blacklist' : ''),
                       d.stage, d.client + (d.helo ? ' (' + d.helo + ')' : ''), d.sender,
                       d.recipients.join(' '), d.rule, d.reply];
        cells.forEach((text, i) => tr.append(el('td', {textContent: text,
                                                       className: 'c' + i})));
        const unlistButton = el('button', {type: 'button', className: 'unlist',
                                           textContent: 'Remove from blacklists'});
        unlistButton.addEventListener('click', () => unlist(d.client));
        const copyButton = el('button', {type: 'button', className: 'copy-exempt',
                                         textContent: 'Copy exception'});
        copyButton.title = d.exempt_line;
        copyButton.addEventListener('click', () => copy(d.exempt_line));
        tr.append(el('td', {className: 'actions'}, unlistButton, copyButton));
        body.append(tr);
      }
      say('decisions-status', data.decisions.length + ' shown of ' + data.matched +
          ' matching; ' + data.held + ' kept (at most ' + data.capacity + ').');
    } catch (e) {
      say('decisions-status', 'The server cannot be reached: ' + e);
    }
  }

  async function loadBlacklists() {
    try {
      const r = await api('/api/blacklists');
      if (!r.ok) { say('blacklists-status', 'The server refused: ' + (await r.text())); return; }
      const data = await r.json();
      const host = $('blacklists');
      host.textContent = '';
      data.lists.forEach((list, n) => {
        const clear = el('button', {type: 'button', className: 'clear',
                                    textContent: 'Remove all'});
        clear.addEventListener('click', async () => {
          const cr = await post('/api/blacklists/clear', {});
          say('blacklists-status', await cr.text());
          loadBlacklists();
        });
        const head = el('tr');
        for (const h of ['Address', 'Rule', 'Added', 'Time left', 'Ref', '']) {
          head.append(el('th', {textContent: h}));
        }
        const body = el('tbody');
        for (const e of list.entries) {
          const remove = el('button', {type: 'button', className: 'remove',
                                       textContent: 'Remove'});
          remove.addEventListener('click', () => unlist(e.address));
          const tr = el('tr', {className: 'listing'});
          tr.dataset.address = e.address;
          for (const text of [e.address, e.rule || '(not among the decisions kept)',
                              when(e.added), left(e.left_s), e.ref]) {
            tr.append(el('td', {textContent: text}));
          }
          tr.append(el('td', {}, remove));
          body.append(tr);
        }
        host.append(el('h3', {id: 'blacklist-' + n + '-title',
                              textContent: list.name + ': ' + list.count + ' listed' +
                                  (list.shown < list.count ? ' (' + list.shown + ' shown)' : '')},
                       ' ', clear),
                    el('table', {id: 'blacklist-' + n, className: 'blacklist'},
                       el('thead', {}, head), body));
      });
      say('blacklists-status', '');
    } catch (e) {
      say('blacklists-status', 'The server cannot be reached: ' + e);
    }
  }

  // Both lists follow the server every 15 s, except while the administrator edits a filter.
  const REFRESH_MS = 15000;
  function refresh() {
    const form = $('decisions-filter');
    if (form && !form.contains(document.activeElement)) loadDecisions();
    loadBlacklists();
  }

  document.addEventListener('vorlyn-page', () => {
    build();
    loadDecisions();
    loadBlacklists();
    setInterval(refresh, REFRESH_MS);
  });
})();
)JS";

// The class names come from the script and must change with it. Cells are numbered by their place
// in the row, so c2 is the verdict, c7 the rule and c8 the reply; a column inserted before them
// shifts the numbers and moves the widths and colours to the wrong cells. The buttons' cell is
// outside that count and has the class actions instead. A row also carries its kind as a class,
// which is how refuse and drop turn the verdict red and observe turns it brown, while a row of
// kind tag keeps the default colour.
const char kDecisionsStyle[] = R"CSS(#decisions-filter label { margin-right: 8px; white-space: nowrap; }
#decisions-filter input, #decisions-filter select { font-size: 13px; }
#decisions { display: table; font-size: 12px; margin-top: 6px; }
#decisions td { word-break: normal; }
#decisions td.c7 { min-width: 12em; }
#decisions td.c8 { min-width: 16em; max-width: 28em; }
#decisions td.actions button, table.blacklist button { font-size: 11px; padding: 1px 4px; }
#decisions tr.refuse td.c2, #decisions tr.drop td.c2 { color: #b00020; }
#decisions tr.observe td.c2 { color: #8a5a00; }
#decisions td.actions { white-space: nowrap; }
table.blacklist { font-size: 12px; }
)CSS";

}  // namespace vorlyn::admin
