#pragma once
// Placeholder: the stream reader's interface is being written.
