// Internals of the page drawing: PageRows with its scaling run on a pool's
// threads, for the tests and the benchmark (RenderPage scales on a thread
// of its own beside the job's threads instead).
#pragma once

#include <memory>
#include <string>

#include "core/pool.h"
#include "inkband/render.h"

namespace inkband::render {

// PageRows::Open with `pool` (or none) for the scaling; the rows are the
// same bytes for any pool.
std::unique_ptr<PageRows> OpenPageRows(ImageSource* source, const PageLayout& layout, core::WorkerPool* pool,
                                       std::string* error);

}  // namespace inkband::render
