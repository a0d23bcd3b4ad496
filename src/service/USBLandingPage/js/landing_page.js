// Keeps the printer rows of the landing page current: every few seconds it reads the printer list
// of this page's server and rebuilds the rows as the server renders them. The status texts come
// from the page itself (the hidden "status-texts" element, translated by the server), so the rows
// stay in the page's language. Every text goes in through textContent, never as markup.
(function () {
  'use strict';

  var REFRESH_MS = 5000;
  var DEFAULT_TEXTS = {
    status_online: 'Online',
    status_offline: 'Offline',
    status_online_not_configured: 'Online - Not Configured',
    status_offline_not_configured: 'Offline - Not Configured',
    no_printers: 'No USB printers detected.'
  };

  function pageTexts() {
    var texts = {};
    Object.keys(DEFAULT_TEXTS).forEach(function (key) {
      var element = document.querySelector('#status-texts [data-text="' + key + '"]');
      var text = element ? element.textContent.trim() : '';
      texts[key] = text !== '' ? text : DEFAULT_TEXTS[key];
    });
    return texts;
  }

  function statusCell(texts, online, configured) {
    var span = document.createElement('span');
    if (configured) {
      span.className = online ? 'status-online' : 'status-offline';
      span.textContent = online ? texts.status_online : texts.status_offline;
    } else {
      span.className = online ? 'status-not-configured' : 'status-offline';
      span.textContent = online ? texts.status_online_not_configured : texts.status_offline_not_configured;
    }
    return span;
  }

  function cell(child) {
    var td = document.createElement('td');
    if (typeof child === 'string') {
      td.textContent = child;
    } else {
      td.appendChild(child);
    }
    return td;
  }

  function printerRow(texts, entry) {
    var url = typeof entry.url === 'string' ? entry.url : '';
    var link = document.createElement('a');
    link.setAttribute('href', url);
    link.textContent = url;
    var tr = document.createElement('tr');
    tr.appendChild(cell(String(entry.serial)));
    tr.appendChild(cell(link));
    tr.appendChild(cell(statusCell(texts, entry.online === true, entry.configured === true)));
    return tr;
  }

  function noPrintersRow(texts) {
    var td = document.createElement('td');
    td.colSpan = 3;
    td.className = 'no-proxies';
    td.textContent = texts.no_printers;
    var tr = document.createElement('tr');
    tr.appendChild(td);
    return tr;
  }

  function showPrinters(texts, entries) {
    var body = document.getElementById('printer-rows');
    if (!body) {
      return;
    }
    var rows = document.createDocumentFragment();
    entries.slice().sort(function (a, b) { return a.port - b.port; }).forEach(function (entry) {
      rows.appendChild(printerRow(texts, entry));
    });
    if (entries.length === 0) {
      rows.appendChild(noPrintersRow(texts));
    }
    body.replaceChildren(rows);
  }

  function refresh(texts) {
    fetch('/printers', { cache: 'no-store', credentials: 'same-origin' })
      .then(function (response) {
        if (!response.ok) {
          throw new Error('printer list answered ' + response.status);
        }
        return response.json();
      })
      .then(function (entries) {
        if (Array.isArray(entries)) {
          showPrinters(texts, entries);
        }
      })
      .catch(function () {
        // The rows stay as they are until the next refresh succeeds.
      });
  }

  function start() {
    var texts = pageTexts();
    refresh(texts);
    window.setInterval(function () { refresh(texts); }, REFRESH_MS);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
}());
