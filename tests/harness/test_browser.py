#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A browser for tests, reached as $BROWSER or as an xdg-open earlier on PATH.

    test_browser.py URL

Fetches the sign-in page at URL, answers it as TARVIL_TEST_BROWSER_ANSWER says
("allow" or "deny": follows the consent page's link of that id; "none": only
fetches the page, as a user who never answers) and follows the redirects, to
the program's loopback listener in the end. Every page goes into the log
TARVIL_TEST_BROWSER_LOG as a line "STATUS URL"; the text of the last page
follows them. It goes to loopback addresses alone, trusts the authority in
the PEM file TARVIL_TEST_BROWSER_CA for https, and gives up after a few
seconds a page.
"""
import html.parser
import ipaddress
import os
import re
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request

TIMEOUT = 15
log_lines = []


def loopback(url):
    host = urllib.parse.urlsplit(url).hostname or ""
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


class Links(html.parser.HTMLParser):
    """The href of every link with an id."""

    def __init__(self):
        super().__init__()
        self.links = {}

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "a" and "id" in attrs and "href" in attrs:
            self.links[attrs["id"]] = attrs["href"]


class LoopbackRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        log_lines.append(f"{code} {req.full_url}")
        if not loopback(newurl):
            raise urllib.error.URLError(f"a redirect away from loopback: {newurl}")
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def write_log(text=""):
    path = os.environ.get("TARVIL_TEST_BROWSER_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write("\n".join(log_lines) + "\n" + text + "\n")


def fetch(opener, url):
    if not loopback(url):
        raise urllib.error.URLError(f"not a loopback address: {url}")
    try:
        with opener.open(url, timeout=TIMEOUT) as response:
            body = response.read(1 << 20).decode("utf-8", "replace")
            log_lines.append(f"{response.status} {response.geturl()}")
            return response.geturl(), body
    except urllib.error.HTTPError as e:
        body = e.read(1 << 20).decode("utf-8", "replace")
        log_lines.append(f"{e.code} {e.geturl()}")
        return e.geturl(), body


def main():
    url = sys.argv[-1]
    answer = os.environ.get("TARVIL_TEST_BROWSER_ANSWER", "allow")
    context = ssl.create_default_context(cafile=os.environ.get("TARVIL_TEST_BROWSER_CA") or None)
    opener = urllib.request.build_opener(
        urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=context), LoopbackRedirects())
    try:
        page_url, body = fetch(opener, url)
        if answer in ("allow", "deny"):
            parser = Links()
            parser.feed(body)
            link = parser.links.get(answer)
            if link is None:
                raise urllib.error.URLError(f"the page has no link {answer}")
            page_url, body = fetch(opener, urllib.parse.urljoin(page_url, link))
    except (urllib.error.URLError, OSError) as e:
        log_lines.append(f"failed {e}")
        write_log()
        return 1
    text = html.unescape(" ".join(re.sub(r"<[^>]*>", " ", body).split()))
    write_log(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
