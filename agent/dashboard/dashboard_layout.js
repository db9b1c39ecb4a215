"use strict";
// Where each reading's card goes, so that a machine with hundreds of
// readings stays readable: its kind's section, then its chip's group (which
// folds away), in the order a person reads a machine: the processor first,
// then graphics, the board and the rest, the disks last. Past a screenful of
// readings, each is a compact row (name, value, state, a small chart)
// instead of a card. And the filter by name.
var KvLayout = (function () {
  const KINDS = [
    { kind: "temperature", title: "Temperatures" },
    { kind: "fan", title: "Fans" },
    { kind: "voltage", title: "Voltages" },
    { kind: "power", title: "Power" },
    { kind: "current", title: "Currents" },
    { kind: "energy", title: "Energy" },
    { kind: "duty", title: "Fan duty" },
    { kind: "frequency", title: "Frequencies" },
    { kind: "humidity", title: "Humidity" },
    { kind: "intrusion", title: "Case intrusion" },
  ];
  // More readings than fit a screen as cards: rows.
  const COMPACT_FROM = 24;

  const $ = (id) => document.getElementById(id);

  function rank(info) {
    const name = (info.chip_name || "").toLowerCase();
    const chip = info.chip || "";
    if (chip.startsWith("intel-rapl") || /^(coretemp|k10temp|zenpower|cpu|package)/.test(name)) {
      return 0;
    }
    if (/^(amdgpu|nouveau|nvidia|radeon|i915|xe)/.test(name)) return 1;
    if (/^(nvme|drivetemp|sata)/.test(name)) return 3;
    return 2;
  }

  function orderOf(kind) {
    const order = KINDS.findIndex((k) => k.kind === kind);
    return order < 0 ? KINDS.length : order;
  }

  function kindSection(kind) {
    let section = document.querySelector('section[data-kind="' + kind + '"]');
    if (section) return section;
    section = document.createElement("section");
    section.dataset.kind = kind;
    const heading = document.createElement("h2");
    const known = KINDS.find((k) => k.kind === kind);
    heading.textContent = known ? known.title : kind;
    section.append(heading);
    // Kinds keep their order whatever order they first appear in.
    const after = Array.from($("kinds").children).find(
      (s) => orderOf(s.dataset.kind) > orderOf(kind));
    $("kinds").insertBefore(section, after || null);
    return section;
  }

  // The readings of no known chip go straight into their section.
  function chipGroup(section, info) {
    const key = info.chip || "";
    const found = Array.from(section.querySelectorAll(":scope > .group"))
      .find((g) => g.dataset.chip === key);
    if (found) return found.querySelector(".cards");
    const group = document.createElement(key ? "details" : "div");
    group.className = "group";
    group.dataset.chip = key;
    group.dataset.rank = key ? rank(info) : -1;
    if (key) {
      group.open = true;
      const summary = document.createElement("summary");
      summary.textContent = (info.chip_name || key) + (info.chip_name ? " \u00b7 " + key : "");
      group.append(summary);
    }
    const cards = document.createElement("div");
    cards.className = "cards";
    group.append(cards);
    const before = (g) => Number(g.dataset.rank) > Number(group.dataset.rank) ||
      (Number(g.dataset.rank) === Number(group.dataset.rank) && g.dataset.chip > key);
    const after = Array.from(section.querySelectorAll(":scope > .group")).find(before);
    section.insertBefore(group, after || null);
    return cards;
  }

  function holderOf(info) {
    return chipGroup(kindSection(info.kind), info);
  }

  function cardMarkup(compact) {
    if (compact) {
      return '<span class="name"></span><span class="state" hidden></span>' +
        '<span class="value"><span class="now"></span> <span class="unit"></span></span>' +
        '<div class="chart"></div>';
    }
    return '<div class="top"><span class="name"></span><span class="id"></span></div>' +
      '<div class="state" hidden></div>' +
      '<div class="value"><span class="now"></span> <span class="unit"></span></div>' +
      '<div class="extremes">min <span class="min"></span> \u00b7 max <span class="max"></span>' +
      ' since start</div><div class="chart"></div>';
  }

  // Under its chip's heading a reading needs no chip name: "Core 3", not
  // "coretemp Core 3".
  function shortName(info) {
    const name = info.name || info.id;
    const chip = info.chip_name;
    return chip && info.chip && name.startsWith(chip + " ") ? name.slice(chip.length + 1) : name;
  }

  function matches(info, query) {
    if (!query) return true;
    const text = [info.name, info.id, info.chip_name, info.label].join(" ").toLowerCase();
    return query.toLowerCase().split(/\s+/).every((word) => text.includes(word));
  }

  // Hides the cards the filter leaves out, and groups and sections left empty.
  function applyFilter(entries, query) {
    for (const entry of entries) entry.card.hidden = !matches(entry.info, query);
    for (const holder of document.querySelectorAll(".group, section[data-kind]")) {
      holder.hidden = !holder.querySelector(".card:not([hidden])");
    }
  }

  // Whether a card is on the page to be seen: not filtered out, not folded.
  function shown(entry) {
    const group = entry.card.closest("details");
    return !entry.card.hidden && (!group || group.open);
  }

  // Drops groups and sections left without a card.
  function prune() {
    for (const holder of document.querySelectorAll(".group, section[data-kind]")) {
      if (!holder.querySelector(".card")) holder.remove();
    }
  }

  return { COMPACT_FROM, holderOf, cardMarkup, shortName, applyFilter, shown, prune };
})();
