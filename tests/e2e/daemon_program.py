"""Pieces of the Python programs the end-to-end tests run in the daemon."""

_OUTCOME = r'''
def outcome(f, *args):
    try:
        value = f(*args)
        return ["ok", value if isinstance(value, (str, int, list, type(None))) else repr(value)]
    except P.Fault as fault:
        return ["fault", fault.faultType, fault.msg, {k: v for k, v in fault.props.items() if isinstance(v, str)}]
    except Exception as error:
        return %s
'''


def outcome_function(with_error_text=False):
    """The source of outcome(f, *args) for a program that imports PyCppOvrel
    as P: calls f(*args) and returns what happened as JSON data, ["ok", value]
    (the repr of a value JSON cannot hold), ["fault", fault type, msg, the
    fault's string properties] or ["error", exception class name], followed
    by the exception's text when with_error_text."""
    error = '["error", type(error).__name__, str(error)]' if with_error_text else '["error", type(error).__name__]'
    return _OUTCOME % error
