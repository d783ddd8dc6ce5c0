"""A screen run as tasks on the workers of a dask.distributed cluster.

Imported only when `screen` is given a client, so that neither Dask nor
distributed is needed otherwise. Each task is an engine screen of a batch of
samples (_screen.run_batch), which each worker imports (the package must be
importable there) and which loads the module and the engine in the worker's
own process; this process then puts all rows into one engine screen, which
gives their q-values, verdicts and summary line. It uses of _screen only tasks() and run_batch().

Dask cancels the tasks not yet started, not those running: a worker runs a
task to its end. So each screen has a distributed Event of its own, set when
the screen stops early (Ctrl-C, a task's error), which every running task
asks at each of its waits and then cancels its engine screen.
"""
import time

from . import _screen

# How often a running task asks the scheduler whether its screen was
# cancelled (seconds): a round trip each time, and the most CPU time a
# worker spends after Ctrl-C.
CANCEL_POLL_S = 0.5


def _client_type():
    try:
        import distributed
    except ImportError:
        raise ImportError("screen(client=...) needs dask.distributed "
                          "(Debian: python3-distributed)") from None
    return distributed


def _check_libraries(libraries):
    if libraries is None:
        return
    if not isinstance(libraries, dict) or set(libraries) - {"module", "engine"}:
        raise ValueError("worker_libraries must be a dict with the keys 'module' and/or "
                         "'engine' (paths on the workers)")
    for k, v in libraries.items():
        if v is not None and not isinstance(v, str):
            raise TypeError(f"worker_libraries[{k!r}] must be a str path, not {type(v).__name__}")


def screen(client, items, opts, nan_policy, report, libraries):
    distributed = _client_type()
    if not isinstance(client, distributed.Client):
        raise TypeError(f"client must be a dask.distributed.Client, not {type(client).__name__}")
    _check_libraries(libraries)
    workers = max(1, sum(client.nthreads().values()))
    total = len(items)
    rows = [None] * total
    token = _token()
    cancel = distributed.Event(f"varnholt-screen-cancel-{token}", client=client)
    futures = {}
    for j, batch in enumerate(_screen.tasks(items, workers)):
        f = client.submit(_run_task, libraries, opts, nan_policy, batch, cancel.name, pure=False,
                          key=f"varnholt-screen-batch-{j}-{token}")
        futures[f] = len(batch)
    done = 0
    if report is not None:
        report(done, total)
    try:
        for f in distributed.as_completed(list(futures)):
            n = futures.pop(f)
            result = f.result()  # a task's error (also a worker lost too often) is raised here
            f.release()
            for i, row in result:
                rows[i] = row
            done += n
            if report is not None:
                report(done, total)
    except BaseException:
        # The running tasks stop at their next wait; the others are not started.
        try:
            cancel.set()
        finally:
            client.cancel(list(futures))
        raise
    return rows


def _run_task(libraries, opts, nan_policy, batch, cancel_name):
    """On a worker: run_batch, stopped once the screen's Event is set."""
    import distributed
    event = distributed.Event(cancel_name)
    last = [time.monotonic()]

    def stop():
        now = time.monotonic()
        if now - last[0] < CANCEL_POLL_S:
            return False
        last[0] = now
        return event.is_set()

    return _screen.run_batch(libraries, opts, nan_policy, batch, stop)


def _token():
    import uuid
    return uuid.uuid4().hex
