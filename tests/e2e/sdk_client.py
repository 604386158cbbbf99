"""SOAP calls on the daemon's SDK endpoint over plain http.client: one call on
a connection of its own, or one sent for the caller to read later."""
import http.client

import daemon
from soap_answer import ENV_NS, SoapAnswer

ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soapenv:Envelope xmlns:soapenv="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            '<soapenv:Body>%%s</soapenv:Body></soapenv:Envelope>' % ENV_NS)
# (namespace, version) of each API the calls speak.
ZELTA, ZUN = ("zelta", "1.0"), ("zun", "7.0.3.0")
COLLECTOR = ("PropertyCollector", "zelta-property-collector")


def request_bytes(api, method, this, params="", cookie=None, envelope=ENVELOPE):
    """The body and headers of a call of method on this, (type, id); cookie:
    the caller's manager session cookie (None: no session)."""
    namespace, version = api
    body = envelope % ('<%s xmlns="urn:%s"><_this type="%s">%s</_this>%s</%s>' % (
        method, namespace, this[0], this[1], params, method))
    return body.encode(), {"Content-Type": "text/xml; charset=utf-8",
                           "SOAPAction": '"urn:%s/%s"' % (namespace, version),
                           **({"Cookie": "%s=%s" % (daemon.SESSION_COOKIE, cookie)} if cookie else {})}


def send(port, api, method, this, params="", cookie=None, timeout=30, envelope=ENVELOPE):
    """The call sent on a connection of its own; the caller reads the answer
    (answer_of) and closes the connection."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        body, headers = request_bytes(api, method, this, params, cookie, envelope)
        connection.request("POST", "/zelta/sdk", body, headers)
    except BaseException:
        connection.close()
        raise
    return connection


def answer_of(connection, answer=SoapAnswer):
    """The answer on connection, read as answer(status, body)."""
    response = connection.getresponse()
    return answer(response.status, response.read())


def call(port, api, method, this, params="", cookie=None, timeout=30, envelope=ENVELOPE, answer=SoapAnswer):
    """One call on a connection of its own; its answer, read as answer(status, body)."""
    connection = send(port, api, method, this, params, cookie, timeout, envelope)
    try:
        return answer_of(connection, answer)
    finally:
        connection.close()

