"""A screen run as tasks on the workers of a dask.distributed cluster.

Imported only when `screen` is given a client, so that neither Dask nor
distributed is needed otherwise. Each task is an engine screen of a batch of
samples (_screen.run_batch), which each worker imports (the package must be
importable there) and which loads the module and the engine in the worker's
own process; this process then puts all rows into one engine screen, which
gives their q-values, verdicts and summary line. It uses of _screen only tasks() and run_batch().
"""
from . import _screen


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
    futures = {}
    for j, batch in enumerate(_screen.tasks(items, workers)):
        f = client.submit(_screen.run_batch, libraries, opts, nan_policy, batch, pure=False,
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
        client.cancel(list(futures))
        raise
    return rows


def _token():
    import uuid
    return uuid.uuid4().hex
