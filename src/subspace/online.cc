// The online solve: the dense saddle-point system for a set of handles, the
// per-frame update, and the reconstruction of the deformed positions.

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "aligned.h"
#include "length_unit.h"
#include "pieces.h"
#include "subspace.h"

namespace subspace {

// Every buffer given, null ones included.
static void release_buffers(std::initializer_list<void *> buffers)
{
    for (void *buffer : buffers) MKL_free(buffer);
}

// Proxies held in place (see hold_pieces) and their places, three
// coordinates each, in the mesh's frame.
static std::vector<int> held_proxies;
static std::vector<float> held_places;
// The target of every row of the prepared system (see handle_rows): the
// parts of its handles' targets, plus its offset, three coordinates each;
// and those targets at the last update.
static std::vector<std::vector<std::pair<int, double>>> row_sources;
static std::vector<double> row_offsets, row_targets;
// The pieces set in place after every solve (see HandleRows).
static PiecesInPlace pieces_in_place;
// The vertices of the handles of the system solved last, and the targets
// the mesh stands at for them. Kept when the system is dropped: the mesh
// stays. A handle is known again by its vertices, as a recording's rows,
// written in six digits, differ from the handles' own in the last bits.
struct SolvedHandles {
    std::vector<std::vector<int>> vertices;
    std::vector<meshlib::Vec<3, double>> targets;
};
static SolvedHandles solved;
// A playback and the user's handles share the mesh and the solver. What the
// handles' session had made of them when a playback began is kept apart
// until the session's handles are attached again: the drawn positions, the
// fitted rotations, and the handles last solved.
struct SessionState {
    std::vector<float> positions, rot;
    float grot[9];
    SolvedHandles solved;
};
static std::optional<SessionState> kept_session;
// The prepared system is factorised as diag(row_scale) LSYS diag(column_scale)
// (see scale_to_unit).
static std::vector<float> row_scale, column_scale;

// The five buffers of a prepared system.
static void release_online_system()
{
    release_buffers({LSYS, LSYS_piv, RHS, RHS_hp, Lin});
    LSYS = RHS = RHS_hp = Lin = nullptr;
    LSYS_piv = nullptr;
    held_proxies.clear();
    held_places.clear();
    row_sources.clear();
    row_offsets.clear();
    row_targets.clear();
    pieces_in_place = PiecesInPlace();
    row_scale.clear();
    column_scale.clear();
}

// The energy does not see where a piece of the mesh stands: only linear
// proxies and handles place it. A piece that the handles do not place would
// otherwise move with rounding noise divided by a tiny pivot. Each proxy
// given (lying wholly within such a piece) is held at its current place:
// its three rows in lsys (order n, a [[LVS, J^T], [J, 0]] system) and rhs
// become l = the place, turned back by GRot at every solve as the handles'
// targets are. Only the rows change: the columns keep what the held unknowns
// give the others. Returns the places, those of the proxies in standing
// (three floats a vertex).
static std::vector<float> hold_pieces(const vMesh *mesh, const float *standing, const std::vector<int> &proxies,
                                      float *lsys, float *rhs, int n)
{
    std::vector<float> places;
    for (int j : proxies)
        for (int c = 0; c < 3; c++) {
            const int k = 3 * j + c;
            const double *column = mesh->linear_proxies.data() + (size_t) k * vn3;
            double place = 0.0;
            for (int v = 0; v < mesh->num_verts; v++) place += column[3 * v + c] * standing[3 * v + c];
            places.push_back((float) place);
            for (int i = 0; i < n; i++) lsys[(size_t) i * n + k] = 0.0f;
            lsys[(size_t) k * n + k] = 1.0f;
            for (int r = 0; r < rn9; r++) rhs[(size_t) r * n + k] = 0.0f;
        }
    return places;
}

// The handle constraints J = W SL_V (hn3 x ln3, leading dimension ld) must be
// independent for the system to be regular. Judged by J's own singular values,
// which do not depend on how the energy block is scaled. prepare refuses more
// rows than unknowns before.
static bool handles_independent(const float *J, int ld, int rows)
{
    assert(rows <= ln3);
    std::vector<float> copy((size_t) rows * (size_t) ln3), sv((size_t) rows), work((size_t) rows);
    LAPACKE_slacpy(LAPACK_COL_MAJOR, 'F', rows, ln3, J, ld, copy.data(), rows);
    if (LAPACKE_sgesvd(LAPACK_COL_MAJOR, 'N', 'N', rows, ln3, copy.data(), rows, sv.data(), nullptr, 1, nullptr, 1,
                       work.data()) != 0)
        return false;
    return sv[rows - 1] > 1e-4f * sv[0];
}

// The system's entries carry the unit of length: 1 / length^2 between two
// proxy values in the energy block, 1 between two affine control entries, a
// length from a control entry to a handle. At edges of 1e-3 the energy
// stands 1e6 above the handle rows, and a single-precision LU then meets
// the handles only to 1e-3 of the model's size; at 1e4 a control's entries
// stand apart. Rows and columns of lsys (order n) are scaled as the system
// would read in the unit 2^unit_exponent, near the mesh's edges, where its
// entries are near 1: proxy values by the unit, handle rows by its inverse.
// Powers of two, so exact. A held row (one entry, 1) stays 1. The scales go
// to rows and columns: the solution of the scaled system for rows times the
// right-hand side, times columns, is that of the system.
static void scale_to_unit(float *lsys, int n, int unit_exponent, const std::vector<int> &held,
                          std::vector<float> &rows, std::vector<float> &columns)
{
    const float unit = std::ldexp(1.0f, unit_exponent);
    columns.assign((size_t) n, 1.0f);
    for (int i = 0; i < n; i++) columns[i] = i < lnn3 ? unit : i < ln3 ? 1.0f : 1.0f / unit;
    rows = columns;
    for (int j : held)
        for (int c = 0; c < 3; c++) rows[3 * j + c] = 1.0f / columns[3 * j + c];
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) lsys[i + (size_t) j * n] *= rows[i] * columns[j];
}

static const float *rest_shape(const vMesh *mesh)
{
    if (const auto *surface = dynamic_cast<const meshlib::TriMesh *>(mesh))
        return surface->vertices.empty() ? nullptr : &surface->vertices[0][0];
    const auto &volume = dynamic_cast<const meshlib::TetMesh &>(*mesh);
    return volume.vertices.empty() ? nullptr : &volume.vertices[0][0];
}

// Where each handle stands, as the point its target would have to be for
// the pieces to stay: for a handle on the vertices of one of those last
// solved (none from the rest shape), the target it was solved for (its mean
// need not be: another handle may have moved a piece it reaches), and for a
// new one its mean in the shape it starts from (three floats a vertex).
// given holds the handles' rows, vertices the vertices of each.
static std::vector<meshlib::Vec<3, double>> handle_places(const vMesh *mesh, const float *standing,
                                                          const std::vector<std::vector<std::pair<int, float>>> &given,
                                                          const std::vector<std::vector<int>> &vertices,
                                                          const SolvedHandles &last)
{
    std::vector<meshlib::Vec<3, double>> places;
    for (size_t h = 0; h < given.size(); h++) {
        const auto known = std::find(last.vertices.begin(), last.vertices.end(), vertices[h]);
        if (known != last.vertices.end())
            places.push_back(last.targets[known - last.vertices.begin()]);
        else
            places.push_back(mean_under(given[h], standing, mesh->num_verts));
    }
    return places;
}

// The state a system starts from. A playback starts from the model at rest
// (the rest shape, its rotations, no handles solved), so that a recording
// plays the same whatever ran before it; the session's state is kept apart
// meanwhile. The session's handles start from the state it had, once more
// the mesh's when the system is made.
static void start_from(vMesh *mesh, Subspace::Origin origin)
{
    const size_t drawn = 3 * (size_t) mesh->num_verts;
    if (origin == Subspace::Origin::rest_shape) {
        if (!kept_session) {
            kept_session.emplace();
            kept_session->positions.assign(mesh->positions, mesh->positions + drawn);
            kept_session->rot.assign(Rot, Rot + rn9);
            std::memcpy(kept_session->grot, GRot, sizeof GRot);
            kept_session->solved = std::move(solved);
        }
        std::copy(rest_shape(mesh), rest_shape(mesh) + drawn, mesh->positions);
        set_identity_rotations();
        return;
    }
    if (!kept_session) return;
    std::copy(kept_session->positions.begin(), kept_session->positions.end(), mesh->positions);
    std::copy(kept_session->rot.begin(), kept_session->rot.end(), Rot);
    std::memcpy(GRot, kept_session->grot, sizeof GRot);
    kept_session.reset();
}

// How far each row's mean stands, in the shape the pieces take their places
// from, from the mean of its handles' places (their parts of them): a row
// follows its handles' displacement from there. A handle's own row as given
// meets the handle's target: offset 0.
static std::vector<double> row_offsets_from(const float *base, int drawn, const HandleRows &layout,
                                            const std::vector<meshlib::Vec<3, double>> &places)
{
    std::vector<double> offsets;
    for (size_t r = 0; r < layout.weights.size(); r++) {
        meshlib::Vec<3, double> offset;
        if (r >= layout.whole.size() || !layout.whole[r]) {
            offset = mean_under(layout.weights[r], base, drawn);
            for (const auto &source : layout.sources[r]) offset -= source.second * places[source.first];
        }
        for (int d = 0; d < 3; d++) offsets.push_back(offset[d]);
    }
    return offsets;
}

int Subspace::prepare(std::vector<std::vector<float>> &weights, std::vector<meshlib::Vec<3, float>> &targets,
                      Origin origin)
{
    if (weights.size() < 3) {
        printf("Need more constraints!\n\n");
        fflush(stdout);
        return 1;
    }
    const int nverts = vn3 / 3;
    for (const std::vector<float> &row : weights) assert(row.size() >= (size_t) nverts);
    const HandleRows layout = handle_rows(*mesh, weights);
    const int new_hn = (int) weights.size(), new_hn3 = 3 * new_hn, row_count = (int) layout.weights.size();
    const int rows3 = 3 * row_count, new_nsys = ln3 + rows3;
    // Each row fixes three of the ln3 linear unknowns, and each held proxy
    // three more: no placement of more rows than the rest take can be met.
    const int held_count = (int) layout.held.size(), extra = row_count - new_hn;
    const int limit = ln3 / 3 - held_count - extra;
    if (new_hn > limit) {
        printf("%d handles, this model takes at most %d", new_hn, std::max(limit, 0));
        if (held_count > 0 || extra > 0) printf(" while ");
        if (held_count == 1) printf("a group holds a piece that no handle touches");
        if (held_count > 1) printf("%d groups hold pieces that no handle touches", held_count);
        if (held_count > 0 && extra > 0) printf(" and ");
        if (extra == 1) printf("a piece that handles touch besides their main one takes the place of one");
        if (extra > 1) printf("%d pieces that handles touch besides their main ones take the place of one each", extra);
        printf(": remove one, or use more linear proxy groups.\n");
        fflush(stdout);
        return 4;
    }

    phase_begin("Prepare reduced model");

    // Every buffer first, the new system's own included: a system that does
    // not fit in memory is refused before anything is written, and the one
    // prepared earlier stays in use.
    const size_t w_rows = (size_t) rows3, ns = (size_t) new_nsys;
    float *W = aligned_floats(w_rows * (size_t) vn3);
    float *lsys = aligned_floats(ns * ns);
    float *rhs = aligned_floats(ns * (size_t) rn9);
    int *piv = (int *) MKL_malloc(sizeof(int) * ns, 16);
    float *eye = aligned_floats(w_rows * w_rows);
    float *targets_hp = aligned_floats(w_rows);
    float *lin = aligned_floats(ns);
    if (!W || !lsys || !rhs || !piv || !eye || !targets_hp || !lin) {
        release_buffers({W, lsys, rhs, piv, eye, targets_hp, lin});
        printf("\t[failed]\nThere is not enough memory for the system of %d handles (order %d).\n", new_hn,
               new_nsys);
        fflush(stdout);
        return 3;
    }

    // W (rows3 x vn3): row 3r + d takes coordinate d of row r's weighted mean.
    memset(W, 0, sizeof(float) * w_rows * (size_t) vn3);
    for (int r = 0; r < row_count; r++)
        for (const auto &entry : layout.weights[r]) {
            if (entry.first >= nverts) continue;
            for (int d = 0; d < 3; d++) W[(size_t) (3 * r + d) + w_rows * (size_t) (3 * entry.first + d)] = entry.second;
        }

    memset(lsys, 0, sizeof(float) * ns * ns);
    memset(rhs, 0, sizeof(float) * ns * (size_t) rn9);
    memset(eye, 0, sizeof(float) * w_rows * w_rows);
    for (int i = 0; i < rows3; i++) eye[(size_t) i * w_rows + (size_t) i] = 1.0f;

    // [[LVS, J^T], [J, 0]] with J = W SL_V.
    LAPACKE_slacpy(LAPACK_COL_MAJOR, 'F', ln3, ln3, LVS, ln3, lsys, new_nsys);
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows3, ln3, vn3, 1.0f, W, rows3, SL_V, vn3, 0.0f,
                lsys + ln3, new_nsys);
    cblas_sgemm(CblasColMajor, CblasTrans, CblasNoTrans, ln3, rows3, rows3, 1.0f, lsys + ln3, new_nsys, eye, rows3,
                0.0f, lsys + ns * (size_t) ln3, new_nsys);
    // [[MVS], [-W SR_V]].
    LAPACKE_slacpy(LAPACK_COL_MAJOR, 'F', ln3, rn9, MVS, ln3, rhs, new_nsys);
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows3, rn9, vn3, -1.0f, W, rows3, SR_V, vn3, 0.0f,
                rhs + ln3, new_nsys);
    MKL_free(W);
    MKL_free(eye);

    // The shape this system starts from, and the handles solved last in it.
    const bool from_rest = origin == Origin::rest_shape;
    const float *standing = from_rest ? rest_shape(mesh) : kept_session ? kept_session->positions.data() : mesh->positions;
    static const SolvedHandles none;
    const SolvedHandles &last = from_rest ? none : kept_session ? kept_session->solved : solved;

    std::vector<float> places = hold_pieces(mesh, standing, layout.held, lsys, rhs, new_nsys);
    // Scaled before the handles are judged: in the unit near the mesh's
    // edges an affine control's columns do not outweigh the proxies' by the
    // unit's size.
    std::vector<float> rows, columns;
    scale_to_unit(lsys, new_nsys, length_exponent(*mesh), layout.held, rows, columns);
    // Two handles with the same vertices, a handle without vertices, or more
    // handles on a piece than its groups can place make the system singular;
    // in single precision that rarely shows as an exact zero pivot, and
    // solving with such factors writes meaningless or non-finite positions
    // into the mesh.
    if (!handles_independent(lsys + ln3, new_nsys, rows3)) {
        release_buffers({lsys, rhs, piv, targets_hp, lin});
        printf("\t[failed]\nThe handles depend on each other (singular system): give every handle vertices of its "
               "own, and no piece more handles than its groups can place.\n");
        fflush(stdout);
        return 2;
    }
    const int info = LAPACKE_sgetrf(LAPACK_COL_MAJOR, new_nsys, new_nsys, lsys, new_nsys, piv);
    if (info != 0) {
        release_buffers({lsys, rhs, piv, targets_hp, lin});
        printf("\t[failed]\nThe handles do not determine the model (singular system, pivot %d).\n", info);
        fflush(stdout);
        return 2;
    }

    if (prepared) release_online_system();
    hn = new_hn;
    hn3 = new_hn3;
    nsys = new_nsys;
    LSYS = lsys;
    RHS = rhs;
    LSYS_piv = piv;
    RHS_hp = targets_hp;
    Lin = lin;
    held_proxies = layout.held;
    held_places = places;
    row_sources = layout.sources;
    std::vector<std::vector<std::pair<int, float>>> given((size_t) new_hn);
    std::vector<std::vector<int>> vertices((size_t) new_hn);
    for (int h = 0; h < new_hn; h++)
        for (int v = 0; v < nverts; v++)
            if (weights[h][v] != 0.0f) {
                given[h].push_back({v, weights[h][v]});
                vertices[h].push_back(v);
            }
    const std::vector<meshlib::Vec<3, double>> handles_at =
        handle_places(mesh, standing, given, vertices, last);
    row_offsets = row_offsets_from(standing, mesh->num_verts, layout, handles_at);
    pieces_in_place = PiecesInPlace(*mesh, standing, layout);
    start_from(mesh, origin);
    solved = {std::move(vertices), handles_at};
    row_scale = rows;
    column_scale = columns;
    prepared = true;
    phase_end();

    update(targets, true);
    return 0;
}

void Subspace::update(std::vector<meshlib::Vec<3, float>> &targets, bool full)
{
    if (!on_fly && !full) return;
    if (!prepared) return;
    assert(targets.size() >= (size_t) hn);
    row_targets.assign(row_offsets.begin(), row_offsets.end());
    for (size_t r = 0; r < row_sources.size(); r++)
        for (int d = 0; d < 3; d++) {
            for (const auto &source : row_sources[r]) row_targets[3 * r + d] += source.second * targets[source.first][d];
            RHS_hp[3 * r + d] = (float) row_targets[3 * r + d];
        }

    // Targets far out (finite, yet beyond what single precision can solve
    // with) give infinities and NaNs: such an update keeps the fitted
    // rotations and the mesh as they were, or every later update and the
    // exported surface would carry them. Said once per run of such updates.
    static std::vector<float> rot_kept, positions_kept;
    static bool held_back = false;
    float grot_kept[9];
    const size_t position_count = 3 * (size_t) mesh->num_verts;
    rot_kept.assign(Rot, Rot + rn9);
    positions_kept.assign(mesh->positions, mesh->positions + position_count);
    std::memcpy(grot_kept, GRot, sizeof grot_kept);

    const int rounds = full ? 42 : 8;
    for (int i = 0; i < rounds; i++) {
        reduced_linsolve();
        reduced_rotsolve();
    }
    reduced_linsolve();
    update_mesh(mesh);
    pieces_in_place.set(*mesh, row_targets);

    bool finite = true;
    for (size_t i = 0; i < position_count && finite; i++) finite = std::isfinite(mesh->positions[i]);
    for (int i = 0; i < rn9 && finite; i++) finite = std::isfinite(Rot[i]);
    for (int i = 0; i < 9 && finite; i++) finite = std::isfinite(GRot[i]);
    if (!finite) {
        std::copy(rot_kept.begin(), rot_kept.end(), Rot);
        std::copy(positions_kept.begin(), positions_kept.end(), mesh->positions);
        std::memcpy(GRot, grot_kept, sizeof grot_kept);
        if (!held_back) {
            printf("Warning: The solve gave non-finite positions for these targets: the mesh stays as it was.\n");
            fflush(stdout);
        }
        held_back = true;
        return;
    }
    held_back = false;
    for (size_t h = 0; h < solved.targets.size() && h < (size_t) hn; h++)
        for (int d = 0; d < 3; d++) solved.targets[h][d] = targets[h][d];
    if (full) mesh->recompute_normals();
}

void Subspace::terminate()
{
    release_online_system();
    prepared = false;
}

void Subspace::set_off_fly()
{
    on_fly = false;
}

void forget_solved_handles()
{
    solved = {};
    forget_kept_session();
}

void forget_kept_session()
{
    kept_session.reset();
}

void reduced_linsolve()
{
    cblas_sgemv(CblasColMajor, CblasNoTrans, nsys, rn9, 1.0f, RHS, nsys, Rot, 1, 0.0f, Lin, 1);
    // Row c of GRot^T is column c of GRot.
    for (size_t k = 0; k < held_proxies.size(); k++)
        for (int c = 0; c < 3; c++) {
            const float *place = held_places.data() + 3 * k;
            Lin[3 * held_proxies[k] + c] = GRot[3 * c] * place[0] + GRot[3 * c + 1] * place[1] + GRot[3 * c + 2] * place[2];
        }
    // The constraints hold before the global rotation: turn the targets back.
    cblas_sgemm(CblasColMajor, CblasTrans, CblasNoTrans, 3, (nsys - ln3) / 3, 3, 1.0f, GRot, 3, RHS_hp, 3, 1.0f,
                Lin + ln3, 3);
    for (int i = 0; i < nsys; i++) Lin[i] *= row_scale[i];
    LAPACKE_sgetrs(LAPACK_COL_MAJOR, 'N', nsys, 1, LSYS, nsys, LSYS_piv, Lin, nsys);
    for (int i = 0; i < nsys; i++) Lin[i] *= column_scale[i];
}

void update_mesh(vMesh *mesh)
{
    const int n = mesh->num_verts;
    cblas_sgemv(CblasColMajor, CblasNoTrans, 3 * n, ln3, 1.0f, SL_V, vn3, Lin, 1, 0.0f, points, 1);
    cblas_sgemv(CblasColMajor, CblasNoTrans, 3 * n, rn9, 1.0f, SR_V, vn3, Rot, 1, 1.0f, points, 1);
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 3, n, 3, 1.0f, GRot, 3, points, 3, 0.0f, mesh->positions,
                3);
}

} // namespace subspace
