// Where the asynchronous request list keeps the id its next record takes: the native extension
// interface hands this address to libraries, which may read it and never write it.
// Owns nothing (the counter lives in async_requests.cpp, under "HttpMutex").
// Threads: the address is fixed for the life of the process.
#pragma once

int* Async_NextIdAddress();
