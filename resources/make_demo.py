#!/usr/bin/env python3
"""Writes the demo archive's pages and its manifest.

    make_demo.py OUTPUT

OUTPUT already holds a copy of resources/demo (stylesheet, script, drawings, settings state); this adds the HTML
pages and demo-manifest.json. Juniper Vale's fictional archive is described once, below, and every page shares
one header, navigation and footer, so a change to the frame or to the archive is made in one place.
"""

import html
import json
import re
import sys
from pathlib import Path

VERSION = "1.0.0"

NAVIGATION = [
    ("index.html", "Home"),
    ("timeline.html", "Timeline"),
    ("people.html", "People"),
    ("places.html", "Places"),
    ("messages.html", "Messages"),
    ("documents.html", "Documents"),
    ("review.html", "Review"),
    ("settings.html", "Settings"),
]

# The archive. People: key -> (name, initials, avatar colour, about). Places: key -> (name, about, photo).
# Photos, newest first, in two-month groups: (drawing, title, date, place, people).
PEOPLE = {
    "juniper": ("Juniper Vale", "JV", "#4f46e5", "The owner of this archive. Illustrator at the Larkhaven print studio, keeps far too many photos of her cat."),
    "theo": ("Theo Vale", "TV", "#0f766e", "Juniper's younger brother. Teaches geography, walks every hill he can find on a map."),
    "rosa": ("Rosa Achterberg", "RA", "#be185d", "Friend since art school. Makes ceramics in a shed by the marsh and plans every trip to the minute."),
    "malik": ("Malik Osei-Brandt", "MO", "#b45309", "Neighbour two doors down. Runs Osei-Brandt Cycles and fixed the blue bicycle, again."),
    "ilse": ("Ilse Vale", "IV", "#7c3aed", "Grandma. Turned ninety in May; her plum cake recipe is in the documents."),
    "noor": ("Noor Haddad", "NH", "#2563eb", "Colleague at the print studio. Never misses the Saturday market in Kettleford."),
}

PLACES = {
    "larkhaven": ("Larkhaven", "Home: a small harbour town with a mill lane, a bicycle workshop and a garden out back.", "harbour-lights"),
    "saltmarsh-point": ("Saltmarsh Point", "The marsh and the old lighthouse at the end of the coast road.", "saltmarsh-sunrise"),
    "old-ferry-quay": ("Old Ferry Quay", "Where the 7:40 ferry leaves for the point in summer.", "ferry-crossing"),
    "brindle-hills": ("Brindle Hills", "Fields and farm tracks an hour inland, Theo's favourite walk.", "brindle-hills"),
    "hollin-wood": ("Hollin Wood", "Beech wood north of town, best in October.", "hollin-wood"),
    "kettleford": ("Kettleford", "Market town up the valley, stalls every Saturday.", "kettleford-market"),
}

PHOTOS = [
    ("November and December 2024", [
        ("harbour-lights", "Lanterns on the longest night", "21 December 2024", "larkhaven", ["juniper", "theo"]),
        ("snowy-lane", "First snow on Old Mill Lane", "30 November 2024", "larkhaven", []),
    ]),
    ("September and October 2024", [
        ("hollin-wood", "Hollin Wood in October", "19 October 2024", "hollin-wood", ["juniper", "rosa"]),
        ("blue-bicycle", "Back from the workshop", "14 September 2024", "larkhaven", ["malik"]),
    ]),
    ("July and August 2024", [
        ("saltmarsh-sunrise", "Sunrise at Saltmarsh Point", "3 August 2024", "saltmarsh-point", ["juniper", "rosa"]),
        ("lighthouse", "The lighthouse after dark", "2 August 2024", "saltmarsh-point", ["rosa"]),
        ("ferry-crossing", "The 7:40 ferry", "27 July 2024", "old-ferry-quay", ["juniper", "rosa"]),
    ]),
    ("May and June 2024", [
        ("garden-beds", "Raised beds in June", "22 June 2024", "larkhaven", ["juniper"]),
        ("kettleford-market", "Saturday market", "8 June 2024", "kettleford", ["juniper", "noor"]),
        ("plum-cake", "Grandma Ilse turns ninety", "12 May 2024", "larkhaven", ["ilse", "theo", "juniper"]),
    ]),
    ("March and April 2024", [
        ("brindle-hills", "Walking the Brindle Hills", "6 April 2024", "brindle-hills", ["theo"]),
        ("window-cat", "Pepper and the rain", "2 March 2024", "larkhaven", []),
    ]),
]

# The thread with Rosa, by day: (side, time, text, and optionally a drawing sent with it).
MESSAGES = [
    ("26 July 2024", [
        ("theirs", "19:02", "Ferry tickets booked! 7:40 from Old Ferry Quay on Saturday. Don't be late this time 🙃"),
        ("mine", "19:05", "I was late ONE time. Bringing the big sketchbook and the good thermos."),
        ("theirs", "19:06", "Forecast says clear skies. If we stay over we can see the lighthouse lit up."),
        ("mine", "19:09", "Then we're staying over. I'll ask the guesthouse by the marsh."),
    ]),
    ("27 July 2024", [
        ("mine", "07:31", "On the quay. Who is late now?"),
        ("theirs", "07:38", "Running!! Hold the ferry"),
        ("mine", "07:41", "Made it. Look at this.", "ferry-crossing"),
    ]),
    ("2 August 2024", [
        ("theirs", "22:47", "Told you. Worth staying for.", "lighthouse"),
        ("mine", "22:50", "Framing this one. Sunrise walk tomorrow at five?"),
        ("theirs", "22:51", "Five?! …fine. You bring the coffee."),
    ]),
    ("3 August 2024", [
        ("mine", "05:58", "Best morning of the summer.", "saltmarsh-sunrise"),
    ]),
]

# Documents: (page name, title, description, icon label); their bodies follow.
DOCUMENTS = [
    ("plum-cake-recipe", "Grandma Ilse's plum cake", "Recipe · written down 12 May 2024", "RECIPE"),
    ("saltmarsh-trip", "Saltmarsh Point trip notes", "Notes · 26 July 2024", "NOTES"),
    ("bicycle-service", "Bicycle service receipt", "Receipt · Osei-Brandt Cycles · 14 September 2024", "BILL"),
    ("garden-plan-2024", "Garden plan 2024", "Plan · March 2024", "PLAN"),
]

DOCUMENT_BODIES = {
"plum-cake-recipe": '''      <h1>Grandma Ilse's plum cake</h1>
      <p class="meta">Written down at her ninetieth birthday, 12 May 2024, while she watched to make sure.</p>
      <h2>For one round tin (24 cm)</h2>
      <ul>
        <li>150 g soft butter and 150 g sugar, beaten until pale</li>
        <li>3 eggs, one at a time</li>
        <li>200 g flour, 2 teaspoons baking powder, a pinch of salt</li>
        <li>a splash of milk, "until it falls off the spoon"</li>
        <li>12 ripe plums, halved and stoned</li>
        <li>cinnamon sugar for the top</li>
      </ul>
      <h2>Method</h2>
      <ol>
        <li>Spread the batter in the buttered tin.</li>
        <li>Press the plums in, cut side up, "close together like people at a bus stop".</li>
        <li>Sprinkle with cinnamon sugar and bake at 180 °C for about 45 minutes.</li>
        <li>Let it cool before cutting. (Nobody ever does.)</li>
      </ol>''',
"saltmarsh-trip": '''      <h1>Saltmarsh Point trip notes</h1>
      <p class="meta">26 July 2024, planning with Rosa.</p>
      <h2>Travel</h2>
      <table>
        <thead><tr><th>When</th><th>What</th></tr></thead>
        <tbody>
          <tr><td>Sat 7:40</td><td>Ferry from Old Ferry Quay (tickets on phone)</td></tr>
          <tr><td>Sat 9:15</td><td>Arrive at the point, walk the marsh path</td></tr>
          <tr><td>Fri 2 Aug</td><td>Guesthouse by the marsh, room 3</td></tr>
          <tr><td>Sat 3 Aug 5:00</td><td>Sunrise walk (Rosa: "five?!")</td></tr>
        </tbody>
      </table>
      <h2>Pack</h2>
      <ul><li>Big sketchbook and the watercolour tin</li><li>The good thermos</li><li>Rain jacket, just in case</li></ul>''',
"bicycle-service": '''      <h1>Bicycle service receipt</h1>
      <p class="meta">Osei-Brandt Cycles, 4 Old Mill Lane, Larkhaven · 14 September 2024</p>
      <table>
        <thead><tr><th>Item</th><th>Amount</th></tr></thead>
        <tbody>
          <tr><td>New chain and rear sprocket</td><td>38.00</td></tr>
          <tr><td>Brake pads, front and back</td><td>16.50</td></tr>
          <tr><td>Labour</td><td>20.00</td></tr>
          <tr><td>Neighbour discount</td><td>−10.00</td></tr>
          <tr><th>Total</th><th>64.50</th></tr>
        </tbody>
      </table>
      <p>Note from Malik: "Please stop leaving it out in the rain."</p>''',
"garden-plan-2024": '''      <h1>Garden plan 2024</h1>
      <p class="meta">March 2024, four raised beds behind the house.</p>
      <table>
        <thead><tr><th>Bed</th><th>Spring</th><th>Summer</th></tr></thead>
        <tbody>
          <tr><td>Back left</td><td>Lettuce, radishes</td><td>Beans up the fence</td></tr>
          <tr><td>Back right</td><td>Peas</td><td>Courgettes</td></tr>
          <tr><td>Front left</td><td>Strawberries (year two)</td><td>Strawberries</td></tr>
          <tr><td>Front right</td><td>Sunflower seedlings</td><td>Sunflowers for Grandma</td></tr>
        </tbody>
      </table>''',
}



def all_photos():
    return [photo for _, group in PHOTOS for photo in group]


def message_count():
    return sum(len(day_messages) for _, day_messages in MESSAGES)


def plural(count, word):
    return "%d %s%s" % (count, word, "" if count == 1 else "s")


class Demo:
    """The output folder, and the alt texts of its drawings (each drawing's own <title>)."""

    def __init__(self, output):
        self.output = output
        self.alt_texts = {}
        for drawing in (output / "photos").glob("*.svg"):
            found = re.search(r"<title>(.*?)</title>", drawing.read_text(encoding="utf-8"))
            self.alt_texts[drawing.stem] = found.group(1) if found else ""

    def image(self, slug, css_class=""):
        class_attribute = ' class="%s"' % css_class if css_class else ""
        return '<img%s src="photos/%s.svg" alt="%s" width="800" height="600">' % (
            class_attribute, slug, html.escape(self.alt_texts[slug]))

    def write_page(self, file, title, body, page_id=None, section=None):
        """Writes one page in the shared frame. `section` is the navigation entry to mark (the page itself by
        default); pages in a subfolder reach the shared files through "../"."""
        depth = file.count("/")
        up = "../" * depth
        section = section or file
        links = "\n".join(
            '        <li><a href="%s%s"%s>%s</a></li>' % (up, href, ' aria-current="page"' if href == section else "", label)
            for href, label in NAVIGATION)
        page_attribute = ' data-page="%s"' % page_id if page_id else ""
        text = FRAME.format(title=html.escape(title), up=up, page_attribute=page_attribute, links=links, body=body)
        target = self.output / file
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text, encoding="utf-8")


FRAME = """<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <meta name="color-scheme" content="light dark">
  <title>{title} · Juniper's archive (demo)</title>
  <link rel="icon" href="{up}assets/icon.svg" type="image/svg+xml">
  <link rel="stylesheet" href="{up}assets/demo.css">
  <script src="{up}assets/demo.js" defer></script>
</head>
<body{page_attribute}>
  <div class="demo-banner" role="note">
    <span class="demo-badge">Read-only demo</span>
    <span>Juniper Vale and everything in this archive are fictional. Nothing you do here is saved.</span>
  </div>
  <header class="site-header">
    <div class="inner">
      <div class="top-row">
        <a class="brand" href="{up}index.html">
          <img src="{up}assets/icon.svg" alt="" width="36" height="36">
          <span><strong>Juniper's archive</strong><small>A Hollowmere portal</small></span>
        </a>
        <span class="signed-in" data-signed-in></span>
      </div>
      <nav class="site-nav" aria-label="Archive sections">
        <ul>
{links}
        </ul>
      </nav>
    </div>
  </header>
  <main>
{body}
  </main>
  <footer class="site-footer">
    <p>This is the demo archive bundled with Hollowmere Desktop: a made-up person with made-up photos, messages and
    documents, all drawn and written for the demo. Your own archive looks like this, with your own life in it.</p>
  </footer>
</body>
</html>
"""


def write_home(demo):
    recent = "\n".join('        <a href="timeline.html">%s</a>' % demo.image(photo[0]) for photo in all_photos()[:4])
    counts = [("timeline.html", len(all_photos()), "photos"), ("people.html", len(PEOPLE), "people"),
              ("places.html", len(PLACES), "places"), ("messages.html", message_count(), "messages"),
              ("documents.html", len(DOCUMENTS), "documents")]
    stats = "\n".join('      <a class="card stat" href="%s"><strong>%d</strong><span>%s</span></a>' % row for row in counts)
    body = """    <h1>Welcome to Juniper's archive</h1>
    <p class="lead">This is what a Hollowmere portal looks like: one person's photos, people, places, messages and
    documents, kept on their own computer and arranged as a timeline of their life. Juniper is invented; look
    around freely, nothing here can be changed.</p>
    <div class="stats">
%s
    </div>
    <h2>Recent photos</h2>
    <div class="strip">
%s
    </div>
    <h2>Explore</h2>
    <div class="grid">
      <section class="card"><h3><a href="timeline.html">Timeline</a></h3><p class="muted">A year of photos, two months at a time, with the people and places in each.</p></section>
      <section class="card"><h3><a href="messages.html">Messages</a></h3><p class="muted">A summer thread with Rosa: ferry tickets, a lighthouse and a five o'clock sunrise.</p></section>
      <section class="card"><h3><a href="review.html">Review</a></h3><p class="muted">Where new imports wait for a decision. The demo's queue is empty.</p></section>
      <section class="card"><h3><a href="settings.html">Settings</a></h3><p class="muted">The portal's settings as a home server would show them, read-only here.</p></section>
    </div>""" % (stats, recent)
    demo.write_page("index.html", "Home", body)


def photo_card(demo, photo):
    slug, title, date, place, people = photo
    tags = "".join('<a class="tag" href="people.html#%s">%s</a>' % (key, html.escape(PEOPLE[key][0])) for key in people)
    tag_row = '\n          <div class="tags">%s</div>' % tags if tags else ""
    return """        <figure class="card photo">
          <button type="button" data-full="photos/%s.svg" data-title="%s, %s">
            %s
          </button>
          <figcaption>
            <strong>%s</strong>
            <span class="meta"><time>%s</time> · <a href="places.html#%s">%s</a></span>%s
          </figcaption>
        </figure>""" % (slug, html.escape(title), date, demo.image(slug), html.escape(title), date, place,
                        html.escape(PLACES[place][0]), tag_row)


def write_timeline(demo):
    sections = []
    for period, group in PHOTOS:
        anchor = "period-" + period.lower().replace(" ", "-")
        cards = "\n".join(photo_card(demo, photo) for photo in group)
        sections.append("""    <section class="month" aria-labelledby="%s">
      <h2 id="%s">%s</h2>
      <div class="grid">
%s
      </div>
    </section>""" % (anchor, anchor, period, cards))
    body = """    <h1>Timeline</h1>
    <p class="lead">%d photos from March to December 2024, newest first. Select a photo to see it larger.</p>
%s
    <dialog class="viewer" aria-label="Photo">
      <img alt="">
      <div class="viewer-bar"><span data-caption></span><button type="button" class="secondary" data-close>Close</button></div>
    </dialog>""" % (len(all_photos()), "\n".join(sections))
    demo.write_page("timeline.html", "Timeline", body)


def write_people(demo):
    cards = []
    for key, (name, initials, colour, about) in PEOPLE.items():
        photos = [photo for photo in all_photos() if key in photo[4]]
        thumbs = "".join('<a href="timeline.html">%s</a>' % demo.image(photo[0]) for photo in photos)
        cards.append("""      <section class="card person" id="%s">
        <span class="avatar" style="background:%s" aria-hidden="true">%s</span>
        <div>
          <h2 style="margin-top:0">%s</h2>
          <p>%s</p>
          <span class="meta">%s</span>
          <div class="thumbs">%s</div>
        </div>
      </section>""" % (key, colour, initials, html.escape(name), html.escape(about), plural(len(photos), "photo"), thumbs))
    body = """    <h1>People</h1>
    <p class="lead">The people who turn up in Juniper's photos and messages. In a real archive, faces and names are
    matched as photos are imported; here they are written by hand.</p>
    <div class="grid wide">
%s
    </div>""" % "\n".join(cards)
    demo.write_page("people.html", "People", body)


def write_places(demo):
    cards = []
    for key, (name, about, slug) in PLACES.items():
        count = sum(1 for photo in all_photos() if photo[3] == key)
        cards.append("""      <section class="card" id="%s">
        %s
        <h2 style="margin-top:0">%s</h2>
        <p>%s</p>
        <span class="meta">%s</span>
      </section>""" % (key, demo.image(slug, "place-map"), html.escape(name), html.escape(about), plural(count, "photo")))
    body = """    <h1>Places</h1>
    <p class="lead">Where Juniper's photos were taken. Every place here is fictional.</p>
    <div class="grid">
%s
    </div>""" % "\n".join(cards)
    demo.write_page("places.html", "Places", body)


def write_messages(demo):
    lines = []
    for day, day_messages in MESSAGES:
        lines.append('      <p class="day-mark">%s</p>' % day)
        for side, time, text, *drawing in day_messages:
            sender = "Juniper" if side == "mine" else "Rosa"
            image = demo.image(drawing[0]) if drawing else ""
            lines.append('      <div class="bubble %s"><span class="visually-hidden">%s: </span><p>%s</p>%s<time>%s</time></div>'
                         % (side, sender, html.escape(text), image, time))
    body = """    <h1>Messages</h1>
    <div class="thread-head">
      <span class="avatar" style="background:%s" aria-hidden="true">RA</span>
      <div><strong>Rosa Achterberg</strong><br><span class="meta">%d messages · July and August 2024</span></div>
    </div>
    <div class="thread" role="log" aria-label="Messages with Rosa Achterberg">
%s
    </div>""" % (PEOPLE["rosa"][2], message_count(), "\n".join(lines))
    demo.write_page("messages.html", "Messages", body)


def write_documents(demo):
    items = "\n".join("""      <li class="card"><a href="documents/%s.html"><span class="doc-icon" aria-hidden="true">%s</span>
        <span><strong>%s</strong><br><span class="meta">%s</span></span></a></li>""" % (
        slug, kind, html.escape(title), html.escape(meta)) for slug, title, meta, kind in DOCUMENTS)
    body = """    <h1>Documents</h1>
    <p class="lead">Notes, receipts and a family recipe, kept next to the photos they belong to.</p>
    <ul class="doc-list">
%s
    </ul>""" % items
    demo.write_page("documents.html", "Documents", body)
    for slug, title, _, _ in DOCUMENTS:
        body = """    <p><a href="../documents.html">← All documents</a></p>
    <article class="card document">
%s
    </article>""" % DOCUMENT_BODIES[slug]
        demo.write_page("documents/%s.html" % slug, title, body, section="documents.html")


REVIEW_BODY = '''    <h1>Review</h1>
    <p class="lead">When new files arrive, Hollowmere asks about the ones it is unsure of: a face it does not know, a
    photo without a date, a possible duplicate. The demo's queues are empty, so there is nothing to decide.</p>
    <div class="stats">
      <div class="card stat"><strong class="count" data-review-count>…</strong><span>waiting for review</span></div>
      <div class="card stat"><strong class="count" data-drift-count>…</strong><span>drift checks</span></div>
      <div class="card stat"><strong class="count" data-coach-count>…</strong><span>coach suggestions</span></div>
    </div>
    <section class="card empty">
      <strong>Nothing waiting for review</strong>
      New imports that need a decision appear here.
    </section>
    <h2>What a decision looks like</h2>
    <section class="card">
      <div class="queue-row">
        <img src="photos/window-cat.svg" alt="Pepper the cat on the windowsill" width="800" height="600">
        <div style="flex:1;min-width:12em">
          <strong>Is this Pepper?</strong>
          <p class="meta">A face seen in 1 photo from 2 March 2024. A sample, not part of the queue.</p>
        </div>
        <div class="actions" style="margin-top:0">
          <button type="button" class="primary" data-queue-action="sample-pepper">Yes, it's Pepper</button>
          <button type="button" class="secondary" data-queue-action="sample-skip">Skip</button>
        </div>
      </div>
      <p class="notice" role="status" data-review-notice></p>
    </section>'''


SETTINGS_BODY = '''    <h1>Settings</h1>
    <p class="lead">The portal's settings, read from the demo server the way a portal reads them from its home
    server. You can type in the fields, but saving is refused: this demo is read-only.</p>
    <form class="card" data-settings>
      <h2 style="margin-top:0">Network</h2>
      <div class="form-grid">
        <label>Domain<input type="text" name="DOMAIN" autocomplete="off"></label>
        <label>Portal address<input type="text" name="SITE_URL" autocomplete="off"></label>
        <label>Contact email<input type="email" name="EMAIL" autocomplete="off"></label>
        <label>Private network port<input type="number" name="WG_PORT" autocomplete="off"></label>
      </div>
      <div class="switch-row"><span>Private network (WireGuard)</span><span class="pill" data-vpn>…</span></div>
      <div class="switch-row"><span>DNS provider credentials</span><span class="meta"><span data-dns-count>…</span> stored</span></div>
      <div class="actions">
        <button type="submit" class="primary">Save settings</button>
        <span class="meta">Read-only demo: nothing is saved.</span>
      </div>
      <p class="notice" role="status" data-settings-notice></p>
    </form>
    <h2>Archive</h2>
    <section class="card">
      <div class="switch-row"><span>Name</span><strong data-site-name>…</strong></div>
      <div class="switch-row"><span>Time zone</span><span data-time-zone>…</span></div>
      <div class="switch-row"><span>Language</span><span data-language>…</span></div>
      <div class="switch-row"><span>Last import</span><span data-last-import>…</span></div>
    </section>
    <h2>Modules</h2>
    <section class="card" data-modules></section>'''


def write_manifest(demo):
    pages = [href for href, _ in NAVIGATION] + ["documents/%s.html" % document[0] for document in DOCUMENTS]
    manifest = {
        "name": "Hollowmere demo archive",
        "version": VERSION,
        "read_only": True,
        "owner": {"name": "Juniper Vale", "fictional": True},
        "pages": pages,
        "contents": {"photos": len(all_photos()), "people": len(PEOPLE), "places": len(PLACES),
                     "message_threads": 1, "messages": message_count(), "documents": len(DOCUMENTS)},
        "services": ["/auth/api/user/info", "/settings-api/state", "/settings-api/network",
                     "/settings-api/review_queue", "/settings-api/drift_queue", "/settings-api/coach_list",
                     "/settings-api/queue/{id}"],
        "notes": "Every person, place, message and image here is invented; the photos are drawings made for the demo.",
    }
    text = json.dumps(manifest, indent=2, ensure_ascii=False) + "\n"
    (demo.output / "demo-manifest.json").write_text(text, encoding="utf-8")


def main(arguments):
    if len(arguments) != 1:
        sys.stderr.write("usage: make_demo.py OUTPUT\n")
        return 2
    demo = Demo(Path(arguments[0]))
    write_home(demo)
    write_timeline(demo)
    write_people(demo)
    write_places(demo)
    write_messages(demo)
    write_documents(demo)
    demo.write_page("review.html", "Review", REVIEW_BODY, page_id="review")
    demo.write_page("settings.html", "Settings", SETTINGS_BODY, page_id="settings")
    write_manifest(demo)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
