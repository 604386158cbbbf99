"""A plain SOAP client of the provider's storage-awareness API (urn:pelun)
on the daemon's SDK endpoint, with a session of the fake manager, and
helpers to read its answers."""
import http.client
import re
import xml.etree.ElementTree as ET

import daemon

ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/"
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"
PELUN = "{urn:pelun}"
VERSION = "7.0.0.0"
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"'
            ' xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
            ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
            ' xmlns:pelun="urn:pelun" xmlns:qor="urn:qor" xmlns:fendro="urn:fendro">'
            '<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>')


def local(tag):
    return re.sub(r"^\{.*\}", "", tag)


def fields(element):
    """Child elements as {name: text}, repeated names as lists."""
    out = {}
    for child in element:
        name = local(child.tag)
        if name in out:
            out[name] = (out[name] if isinstance(out[name], list) else [out[name]]) + [child.text]
        else:
            out[name] = child.text
    return out


def plain(element, typed=True):
    """An element as plain values: its text, or a dict of its children (a
    repeated child becomes a list); with typed, a typed element's xsi:type
    is kept as "_type"."""
    if not len(element):
        return element.text
    out = {}
    if typed and element.get(XSI_TYPE):
        out["_type"] = element.get(XSI_TYPE).split(":")[-1]
    for child in element:
        name, value = local(child.tag), plain(child, typed)
        if name in out:
            out[name] = (out[name] if isinstance(out[name], list) else [out[name]]) + [value]
        else:
            out[name] = value
    return out


def as_list(value):
    return value if isinstance(value, list) else [] if value is None else [value]


class Answer:
    def __init__(self, status, raw):
        self.status = status
        self.raw = raw
        self.body = ET.fromstring(raw).find("{%s}Body" % ENV_NS)[0]

    def returnval(self):
        return next((c for c in self.body if local(c.tag) == "returnval"), None)

    def returnvals(self):
        return [c for c in self.body if local(c.tag) == "returnval"]

    def items(self):
        """An array result's items (one ArrayOf wrapper)."""
        value = self.returnval()
        return list(value) if value is not None else []

    @property
    def fault_type(self):
        detail = self.body.find("detail")
        kind = detail[0].get(XSI_TYPE) if detail is not None and len(detail) else None
        return kind.split(":")[-1] if kind else None

    @property
    def fault_detail(self):
        """The fault's detail as plain values (None without a fault)."""
        detail = self.body.find("detail")
        return plain(detail[0]) if detail is not None and len(detail) else None


class Client:
    """Calls on the daemon's SDK port with the fake manager's session cookie;
    a fresh connection per call."""

    def __init__(self, port, cookie, timeout=30):
        self.port, self.cookie, self.timeout = port, cookie, timeout

    def call(self, method, this_type, this_id, params=""):
        body = '<%s xmlns="urn:pelun"><_this type="%s">%s</_this>%s</%s>' % (
            method, this_type, this_id, params, method)
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        try:
            connection.request("POST", "/zelta/sdk", (ENVELOPE % body).encode(),
                               {"Content-Type": "text/xml; charset=utf-8",
                                "SOAPAction": '"urn:pelun/%s"' % VERSION,
                                "Cookie": "%s=%s" % (daemon.SESSION_COOKIE, self.cookie)})
            response = connection.getresponse()
            return Answer(response.status, response.read())
        finally:
            connection.close()
