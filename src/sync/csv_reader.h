#pragma once

namespace orvelle::sync {

class CsvReader {};

}  // namespace orvelle::sync
