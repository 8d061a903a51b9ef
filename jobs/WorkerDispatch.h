#pragma once
// The workers' synchronous calls, run in the main thread's Qt event loop.

// Installs the dispatcher that runs the workers' synchronous calls in the
// main thread's Qt event loop. The progress dialog's constructor calls it.
void InstallWorkerDispatcher();

// The main thread serves the workers' calls in short batches; a call that
// ends an event loop (closes the dialog, quits) makes it return to the loop
// after that call.
void EndCallBatch();

// Serves the workers' synchronous calls until every worker has ended.
void ServeUntilWorkersEnd();
